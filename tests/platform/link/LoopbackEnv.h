// Points the loopback backend at a fresh temporary folder for one test and restores the
// environment afterwards.
#pragma once

#include "support/ScopedEnv.h"

#include <QTemporaryDir>

namespace pivora::test {

class LoopbackEnv : public ScopedEnv {
public:
    LoopbackEnv() {
        set("PIVORA_LOOPBACK_DIR", dir.path().toUtf8());
        set("PIVORA_LINK", "loopback");
        unset("PIVORA_LOOPBACK_FAULTS");
        unset("PIVORA_LOOPBACK_RATE");
    }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

} // namespace pivora::test

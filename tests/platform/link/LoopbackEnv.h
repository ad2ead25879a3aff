// Points the loopback backend at a fresh temporary folder for one test and restores the
// environment afterwards.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace pivora::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char* name) {
        if (saved.count(name))
            return;
        saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> saved;
};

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

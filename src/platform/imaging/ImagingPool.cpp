#include "platform/imaging/ImagingPool.h"

namespace pivora::platform {

QThreadPool* imagingPool() {
    // Never destroyed: threads still decoding at exit must not meet a pool being torn down.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("imaging"));
        return p;
    }();
    return pool;
}

} // namespace pivora::platform

#include "platform/imaging/ImagingPool.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pivora::platform {

namespace {

// Frames and their scaled copies are megabytes each and come back at the same sizes frame
// after frame. By default the allocator hands such blocks back to the system when they are
// freed, and the next frame faults every page in again; keeping up to this much free memory
// lets the next frame reuse the pages instead. Blocks past the threshold (frames near the area
// bound) are still mapped and unmapped one by one. The trim threshold is per arena and each
// thread keeps to its own arena, so this bound holds only while frames are made on this pool's
// few threads.
constexpr int kKeptFreeBytes = 64 * 1024 * 1024;
constexpr int kMappedFromBytes = 32 * 1024 * 1024;

// One frame's chain works on one thread at a time and a few chains run at once; more threads
// would only spread the allocator's kept memory over more arenas.
constexpr int kThreads = 4;

} // namespace

QObject* detail::resumeContext() {
    thread_local QObject context;
    return &context;
}

QThreadPool* imagingPool() {
    // Never destroyed: threads still decoding at exit must not meet a pool being torn down.
    static QThreadPool* const pool = [] {
#if defined(__GLIBC__)
        mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
        mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#endif
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("imaging"));
        p->setMaxThreadCount(kThreads);
        return p;
    }();
    return pool;
}

} // namespace pivora::platform

// What the whole-app benchmarks share: process and thread CPU time, running the event loop for a
// while or until something holds, and the words and statistics of their reports.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace pivora::bench {

// Seconds of CPU: RUSAGE_SELF for the process, RUSAGE_THREAD for the calling thread.
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The event loop sleeps in exec() for `duration`, as in the app, in a loop of its own: ending
// the application's with quit() closes every window first, and a closed window draws nothing.
inline void idleFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The older name, which the remote page benchmark still uses.
inline void runFor(std::chrono::milliseconds duration) {
    idleFor(duration);
}

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (!done()) {
        if (timer.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline const char* verdict(bool met) {
    return met ? "met" : "not met";
}

// The value below which a share `p` of the values lie; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

inline double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// What one process holds: resident memory, threads and open files.
struct Sample {
    qint64 rssKb = 0;
    int threads = 0;
    int files = 0;
};

Sample sampleOf(qint64 pid) {
    Sample s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLongLong();
            if (line.startsWith("Threads:"))
                s.threads = line.mid(8).trimmed().toInt();
        }
    }
    s.files = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                      .size());
    return s;
}

} // namespace pivora::bench

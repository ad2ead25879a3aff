// Records a link end's events with the thread each came on; safe to fill from any thread.
#pragma once

#include "protocol/BluetoothServiceEventArgs.h"
#include "support/QtTestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pivora::test {

// Equality covers all three fields, so one comparison checks status, text and thread together;
// googletest finds PrintTo by argument-dependent lookup.
struct LoggedEvent {
    BluetoothServiceEnum::Status status;
    std::string message;
    bool onUiThread;
    bool operator==(const LoggedEvent&) const = default;
};

inline void PrintTo(const LoggedEvent& e, std::ostream* os) {
    *os << "{" << int(e.status) << ", \"" << e.message << "\", " << (e.onUiThread ? "ui" : "worker")
        << "}";
}

class EventLog {
public:
    // The lambda keeps a bare pointer to this log, so the log must outlive the sender; the tests
    // declare it first.
    template <typename Sender> auto handler() {
        return [this](Sender*, const BluetoothServiceEventArgs& args) {
            std::lock_guard lock(mutex);
            // Judged inside the delivering call, so it tells the sender's thread, not the
            // reader's.
            events.push_back({args.Status, args.Message,
                              QThread::currentThread() == QCoreApplication::instance()->thread()});
        };
    }
    // Copies under the lock, so callers can walk the result while other threads append.
    std::vector<LoggedEvent> snapshot() const {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : snapshot())
            out.push_back(e.message);
        return out;
    }
    size_t size() const { return snapshot().size(); }
    bool has(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // Counts from construction, not from the call: a wait for 2 is met at once if both events came
    // earlier.
    bool waitForCount(size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        return waitUntil([&] { return size() >= count; }, deadline);
    }

private:
    mutable std::mutex mutex;
    std::vector<LoggedEvent> events;
};

} // namespace pivora::test

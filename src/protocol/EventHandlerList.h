// The handlers of one event. Adding and removing swap in a new list by compare-and-swap, so
// both are safe from any thread without a lock; raising calls a snapshot, on the raising thread.
// A member of the object that raises the event. The app's own layers raise their events
// (received frames, the link's status and actions) through it, on the raising thread as their
// handlers expect; the platform layer raises Qt signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pivora {

template <typename... Args> class EventHandlerList {
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Token add(Handler handler) {
        const Token token = next_.fetch_add(1);
        update([&](List& list) { list.push_back({token, handler}); });
        return token;
    }

    void remove(Token token) {
        update([&](List& list) {
            std::erase_if(list, [token](const Entry& e) { return e.token == token; });
        });
    }

    bool empty() const {
        const auto list = list_.load();
        return !list || list->empty();
    }

    // Calls every handler in the order added; a handler's exception ends the call and reaches
    // the raiser.
    void invoke(Args... args) const {
        const auto list = list_.load();
        if (!list)
            return;
        for (const Entry& entry : *list)
            entry.handler(args...);
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    using List = std::vector<Entry>;

    template <typename Change> void update(Change change) {
        auto current = list_.load();
        for (;;) {
            auto next = std::make_shared<List>(current ? *current : List());
            change(*next);
            if (list_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next))))
                return;
        }
    }

    std::atomic<std::shared_ptr<const List>> list_;
    std::atomic<Token> next_{1};
};

} // namespace pivora

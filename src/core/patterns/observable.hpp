#pragma once
// corvane::core::patterns::observable<L>: the listeners of one notifying object, held by weak
// reference (never owned). add/remove/notify may be called from any thread; the list is guarded
// by one mutex that is never held while a listener runs, so callbacks may add or remove
// listeners. Two notifications on two threads may run listeners concurrently.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane::core::patterns {

template <typename L>
class observable {
public:
    observable() : _mutex(std::make_shared<std::mutex>()) {}
    virtual ~observable() = default;

    observable(const observable&) = delete;
    observable& operator=(const observable&) = delete;

    // No duplicate check: a listener added twice is called twice.
    void add_listener(std::weak_ptr<L> listener) {
        std::lock_guard lock(*_mutex);
        _listeners.push_back(std::move(listener));
    }

    // Erases every entry of this listener and every expired entry.
    void remove_listener(const std::weak_ptr<L>& listener) {
        const auto target = listener.lock();
        std::lock_guard lock(*_mutex);
        std::erase_if(_listeners, [&](const std::weak_ptr<L>& entry) {
            const auto alive = entry.lock();
            return !alive || (target && alive.get() == target.get());
        });
    }

    // Calls callback(args...) on every live listener, in registration order, outside the lock.
    template <typename Callback, typename... Args>
    void notify(Callback callback, Args&&... args) {
        std::vector<std::shared_ptr<L>> alive;
        {
            std::lock_guard lock(*_mutex);
            alive.reserve(_listeners.size());
            for (auto it = _listeners.begin(); it != _listeners.end();) {
                if (auto strong = it->lock()) {
                    alive.push_back(std::move(strong));
                    ++it;
                } else {
                    it = _listeners.erase(it);
                }
            }
        }
        for (const auto& listener : alive) {
            ((*listener).*callback)(args...);
        }
    }

    std::size_t listener_count() const {
        std::lock_guard lock(*_mutex);
        return _listeners.size();
    }

private:
    std::shared_ptr<std::mutex> _mutex;
    std::vector<std::weak_ptr<L>> _listeners;
};

}  // namespace corvane::core::patterns

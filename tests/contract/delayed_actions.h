// Actions a rig runs later, on a thread of their own, while the suite waits
// in a driver call: the far side sending a byte, the adapter being pulled out.
// Plain C++; for rigs whose backend runs on the real clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace contract {

class delayed_actions {
public:
    using clock = std::chrono::steady_clock;

    delayed_actions() : worker_([this] { run(); }) {}
    ~delayed_actions() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    delayed_actions(const delayed_actions&) = delete;
    delayed_actions& operator=(const delayed_actions&) = delete;

    // Runs `action` `after_ms` from now; actions due at the same time run in
    // the order they were given.
    void at(uint32_t after_ms, std::function<void()> action) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.emplace(std::make_pair(clock::now() + std::chrono::milliseconds(after_ms), order_++),
                             std::move(action));
        }
        wake_.notify_all();
    }

    // Forgets what has not run yet and waits for an action that is running.
    void cancel() {
        std::unique_lock<std::mutex> lock(mutex_);
        pending_.clear();
        idle_.wait(lock, [this] { return !running_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto due = pending_.begin()->first.first;
            if (clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            std::function<void()> action = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            running_ = true;
            lock.unlock();
            action();
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<std::pair<clock::time_point, uint64_t>, std::function<void()>> pending_;
    uint64_t order_ = 0;
    bool running_ = false;
    bool quit_ = false;
    std::thread worker_;  // last: starts when everything above is ready
};

}  // namespace contract

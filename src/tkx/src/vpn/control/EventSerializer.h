// Hands the connection's events to one handler one at a time, in the order they were posted,
// from any thread. A thread that posts while nobody handles becomes the handler's thread until
// the queue is empty; a post from another thread meanwhile waits until its own event was handled
// (the caller then sees its effect) unless it asks not to, and a post from inside the handler
// returns at once, its event following the one being handled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "vpn/owner/ConnectionEvents.h"

class EventSerializer {
 public:
    using Handler = std::function<void(const connection::Event&)>;

    explicit EventSerializer(Handler handler);
    EventSerializer(const EventSerializer&) = delete;
    EventSerializer& operator=(const EventSerializer&) = delete;

    enum class Wait { UntilHandled, No };
    void post(connection::Event event, Wait wait = Wait::No);
    // Events posted from now on are dropped; returns once none is being handled.
    void close();

 private:
    std::mutex mutex_;
    std::condition_variable handled_;
    std::deque<connection::Event> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool draining_ = false;
    std::thread::id drainer_;
    bool closed_ = false;
    const Handler handler_;
};

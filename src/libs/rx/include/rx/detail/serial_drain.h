// A queue-and-drain serialiser: items handed in from any thread are passed to
// one sink, one at a time and in the order they were handed in. The thread that
// finds the drain idle delivers; others only queue and return, so no lock is
// held while the sink runs and a sink may hand in more items itself.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "rx/errors.h"

namespace rx {
namespace detail {

template <class Item>
class serial_drain {
 public:
    using sink_type = std::function<void(Item&)>;
    explicit serial_drain(sink_type sink) : sink_(std::move(sink)) {}

    void push(Item item) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (busy_) {
                q_.push_back(std::move(item));
                return;
            }
            busy_ = true;
            drainer_ = std::this_thread::get_id();
        }
        deliver(item);
        for (;;) {
            Item next;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (q_.empty()) {
                    busy_ = false;
                    drainer_ = std::thread::id();
                    return;
                }
                next = std::move(q_.front());
                q_.pop_front();
            }
            deliver(next);
        }
    }

    // True when the calling thread is delivering items of this drain right now.
    bool draining_here() const {
        std::lock_guard<std::mutex> lock(m_);
        return busy_ && drainer_ == std::this_thread::get_id();
    }

 private:
    void deliver(Item& item) {
        try {
            sink_(item);
        } catch (...) {
            report_unhandled(std::current_exception());
        }
    }

    sink_type sink_;
    mutable std::mutex m_;
    std::deque<Item> q_;
    bool busy_ = false;
    std::thread::id drainer_;
};

}  // namespace detail
}  // namespace rx

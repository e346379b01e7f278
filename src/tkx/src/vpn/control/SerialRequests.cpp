#include "vpn/control/SerialRequests.h"

#include <deque>
#include <mutex>

struct SerialRequests::State {
    explicit State(rx::coordination w) : worker(std::move(w)) {}

    std::mutex m;
    std::deque<std::function<void()>> pending;
    bool sending = false;  // a worker is running the pending requests
    rx::composite_subscription lifetime;
    const rx::coordination worker;

    // The next request, or none: the queue is empty or the owner has gone. The dropped ones go
    // after the lock is let go: what they hold may do work as it goes.
    bool next(std::function<void()>& request) {
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> lock(m);
        if (pending.empty() || !lifetime.is_subscribed()) {
            sending = false;
            dropped.swap(pending);
            return false;
        }
        request = std::move(pending.front());
        pending.pop_front();
        return true;
    }
};

SerialRequests::SerialRequests(rx::coordination worker) : state_(std::make_shared<State>(std::move(worker))) {}

SerialRequests::~SerialRequests() { state_->lifetime.unsubscribe(); }

bool SerialRequests::idle() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return !state_->sending;
}

void SerialRequests::push(std::function<void()> request) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->pending.push_back(std::move(request));
        if (state_->sending) return;
        state_->sending = true;
    }
    auto state = state_;
    rx::composite_subscription run;
    state->lifetime.add(run);
    rx::observable<>::just(true).subscribe_on(state->worker).subscribe(run, [state](bool) {
        std::function<void()> request;
        while (state->next(request)) {
            try {
                request();
            } catch (...) {
                // Fire-and-forget: the request's own code logs what it wants to.
            }
            request = nullptr;  // what it holds goes here, not under the queue's lock
        }
    });
}

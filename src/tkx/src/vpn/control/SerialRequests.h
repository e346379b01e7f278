// Daemon requests whose answer nobody waits for but whose order matters (DNS-leak protection
// on, then off): each runs on a worker thread once the one before it has been answered, so the
// daemon ends in the state of the last request. Requests still queued when it goes are dropped.
#pragma once

#include <functional>
#include <memory>

#include "rx/rx.h"

class SerialRequests {
 public:
    explicit SerialRequests(rx::coordination worker = rx::serialize_new_thread());
    ~SerialRequests();
    SerialRequests(const SerialRequests&) = delete;
    SerialRequests& operator=(const SerialRequests&) = delete;

    // Queues a request; it runs after every request queued before it. Any thread.
    void push(std::function<void()> request);
    // No request is waiting or being made.
    bool idle() const;

 private:
    struct State;
    std::shared_ptr<State> state_;
};

/*
 * Keeps the last status and a queue of stream events under one mutex, and feeds the queue to a
 * behavior subject. record, fail and complete only append; deliver then drains, so a caller of
 * record must call deliver afterwards or the value may stay queued.
 */
#include "vpn/control/StatusStream.h"

// The subject starts with the same status as last_, so a subscriber that comes before the first
// publish agrees with last().
StatusStream::StatusStream() : subject_(StatusPack{DISCONNECTED, nullptr}) {}

rx::observable<StatusPack> StatusStream::observable() const { return subject_.get_observable(); }

PROTOCOL_STATUS StatusStream::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

PROTOCOL_STATUS StatusStream::publish(const StatusPack& pack) {
    const PROTOCOL_STATUS previous = record(pack);
    deliver();
    return previous;
}

PROTOCOL_STATUS StatusStream::record(const StatusPack& pack) {
    std::lock_guard<std::mutex> lock(mutex_);
    const PROTOCOL_STATUS previous = last_;
    // Changed under the same lock as the queue, so last() can already show a status that
    // subscribers have yet to receive.
    last_ = pack.status;
    queue_.push_back(Event{Event::Value, pack, nullptr});
    return previous;
}

void StatusStream::fail(rx::error_ptr error) {
    // Ending the stream leaves last_ as it was.
    push(Event{Event::Error, StatusPack{}, error});
    deliver();
}

void StatusStream::complete() {
    push(Event{Event::Completed, StatusPack{}, nullptr});
    deliver();
}

void StatusStream::push(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(e));
}

// Queue and drain: the thread that finds nobody delivering hands on everything queued, in
// queue order; others only queue. No lock is held while subscribers run.
void StatusStream::deliver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivering_) return;
        delivering_ = true;
    }
    const auto input = subject_.get_subscriber();
    for (;;) {
        Event e;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The empty check and the clearing of delivering_ share one lock; otherwise an event
            // queued between them would find a deliverer that is about to leave and stay
            // undelivered.
            if (queue_.empty()) {
                delivering_ = false;
                return;
            }
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        switch (e.kind) {
            case Event::Value:
                input.on_next(e.pack);
                break;
            case Event::Error:
                input.on_error(e.error);
                break;
            case Event::Completed:
                input.on_completed();
                break;
        }
    }
}

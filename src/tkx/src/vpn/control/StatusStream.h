// The controller's status stream and its last status, written from the GUI thread, attempt
// workers and back-end threads. Every write passes one serialised path: the last status changes
// in the same order in which subscribers receive the values, and a publisher never waits for
// another thread's subscribers. A subscriber may publish again from inside its handler; that
// value follows once the handler returns.
#pragma once

#include <deque>
#include <mutex>

#include "rx/rx.h"
#include "vpn/StatusPack.h"

class StatusStream {
 public:
    StatusStream();

    // Replays the latest value to each new subscriber.
    rx::observable<StatusPack> observable() const;
    PROTOCOL_STATUS last() const;

    // Publishes `pack` and makes its status the last one; returns the status it replaced.
    PROTOCOL_STATUS publish(const StatusPack& pack);
    // The same, with the delivery left for deliver(): the caller acts on the replaced status
    // first (a kill-switch notification, say) and then calls deliver().
    PROTOCOL_STATUS record(const StatusPack& pack);
    void deliver();

    // End the stream for every subscriber (after what was published before).
    void fail(rx::error_ptr error);
    void complete();

 private:
    struct Event {
        enum Kind { Value, Error, Completed } kind = Value;
        StatusPack pack;
        rx::error_ptr error;
    };
    void push(Event e);

    rx::subjects::behavior<StatusPack> subject_;
    mutable std::mutex mutex_;
    PROTOCOL_STATUS last_ = DISCONNECTED;
    std::deque<Event> queue_;
    bool delivering_ = false;
};

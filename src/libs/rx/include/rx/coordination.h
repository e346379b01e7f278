// Coordinations: the value handed to subscribe_on/observe_on/timer/delay to say
// on which scheduler work happens. A hopping coordination makes each run queue
// its deliveries on one worker of its scheduler (in order, never inline); an
// identity coordination leaves observe_on as a no-op and only lends its
// scheduler to timers and subscribe_on. Cheap to copy, comparable.
#pragma once

#include <utility>

#include "rx/run_loop.h"
#include "rx/schedulers.h"

namespace rx {

class coordination {
 public:
    explicit coordination(schedulers::scheduler s, bool identity = false) : s_(std::move(s)), identity_(identity) {}

    const schedulers::scheduler& get_scheduler() const { return s_; }
    bool is_identity() const { return identity_; }
    schedulers::worker create_worker(composite_subscription lifetime = composite_subscription()) const {
        return s_.create_worker(std::move(lifetime));
    }
    schedulers::time_point now() const { return s_.now(); }

    friend bool operator==(const coordination& a, const coordination& b) {
        return a.s_ == b.s_ && a.identity_ == b.identity_;
    }
    friend bool operator!=(const coordination& a, const coordination& b) { return !(a == b); }

 private:
    schedulers::scheduler s_;
    bool identity_;
};

// Each run through it gets one worker of the scheduler; deliveries are queued there in order.
using observe_on_one_worker = coordination;

// The same as observe_on_one_worker; the input side accepts calls from several threads.
class serialize_one_worker : public coordination {
 public:
    explicit serialize_one_worker(schedulers::scheduler s) : coordination(std::move(s), false) {}
};

// Leaves delivery where it happens; timers and subscribe_on use `s`.
inline coordination identity_one_worker(schedulers::scheduler s) { return coordination(std::move(s), true); }

// The process-wide coordinations below are made on first use and never
// destroyed, so detached worker threads may still use them while the process exits.

inline coordination identity_immediate() {
    static const coordination* c = new coordination(schedulers::make_immediate(), true);
    return *c;
}

// Work stays on the thread at hand: timers queue on its run loop or worker
// queue when it has one, and otherwise wait on a trampoline.
inline coordination identity_current_thread() {
    static const coordination* c = new coordination(schedulers::make_current_thread(), true);
    return *c;
}

// A new thread per run, ended with the run.
inline coordination observe_on_new_thread() {
    static const coordination* c = new coordination(schedulers::make_new_thread());
    return *c;
}

// The process-wide background coordination: every run subscribed or observed
// through it gets a thread of its own, created for it and ended with it.
inline coordination serialize_new_thread() {
    static const coordination* c = new serialize_one_worker(schedulers::make_new_thread());
    return *c;
}

inline coordination observe_on_event_loop() {
    static const coordination* c = new coordination(schedulers::make_event_loop());
    return *c;
}

inline coordination serialize_event_loop() {
    static const coordination* c = new serialize_one_worker(schedulers::make_event_loop());
    return *c;
}

// Delivers through a run loop: always queued, even from the loop's own thread.
inline coordination observe_on_run_loop(const schedulers::run_loop& rl) { return coordination(rl.get_scheduler()); }

}  // namespace rx

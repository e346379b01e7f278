/*
 * Starts each request on the given worker coordination and tracks it in a State shared between
 * owner and workers. A request is counted before it is launched and uncounted after its answer was
 * handed on, which is what idle and end rely on. The mutex is not held while the request or the
 * answer callback runs.
 */
#include "vpn/control/IndependentRequests.h"

#include <condition_variable>
#include <mutex>

#include "common/dropped_error.h"

// Shared with the workers, so a request still on its way at the end finds it and tells nobody.
struct IndependentRequests::State {
    explicit State(rx::coordination w) : worker(std::move(w)) {}

    mutable std::mutex m;
    std::condition_variable idle;  // told when none is on its way
    int inFlight = 0;
    bool ended = false;
    rx::composite_subscription subscriptions;
    const rx::coordination worker;
};

IndependentRequests::IndependentRequests(rx::coordination worker)
    : state_(std::make_shared<State>(std::move(worker))) {}

IndependentRequests::~IndependentRequests() { end(kEndWait); }

void IndependentRequests::send(std::function<bool()> request, Answered answered) {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->ended) return;
        ++state_->inFlight;
    }
    // The worker captures the State rather than this, so it can finish its bookkeeping after the
    // owner has gone.
    std::shared_ptr<State> state = state_;
    rx::composite_subscription run;
    state->subscriptions.add(run);
    rx::observable<>::create<bool>(
        [state, request = std::move(request), answered = std::move(answered)](const rx::subscriber<bool>& s) {
            bool ok = false;
            std::string failure;
            try {
                ok = request();
            } catch (...) {
                failure = rx::what(std::current_exception());
                if (failure.empty()) failure = "unknown error";
            }
            bool tell = false;
            {
                std::lock_guard<std::mutex> lock(state->m);
                tell = !state->ended;
            }
            // Called before the count drops, so end also waits for the callback, not just for the
            // daemon.
            if (tell) answered(ok, failure);
            {
                std::lock_guard<std::mutex> lock(state->m);
                --state->inFlight;
            }
            state->idle.notify_all();
            s.on_completed();
        })
        .subscribe_on(state->worker)
        .subscribe(
            run, [](bool) {}, dropError("IndependentRequests: a daemon request"));
}

bool IndependentRequests::idle() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->inFlight == 0;
}

void IndependentRequests::end(std::chrono::milliseconds bound) {
    {
        std::unique_lock<std::mutex> lock(state_->m);
        if (state_->ended) return;
        // ended is still false during the wait, so answers that arrive within the bound are handed
        // on; setting it first would silence them.
        state_->idle.wait_for(lock, bound, [this] { return state_->inFlight == 0; });
        state_->ended = true;
    }
    state_->subscriptions.unsubscribe();
}

// Daemon requests that each run on a worker of their own, so that none waits behind another (a
// release never waits behind an engage still on its way), each counted until its answer has been
// handed on. The end waits, bounded, for those still on their way, so that a last release reaches
// the daemon; what answers after the end is told to nobody.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "rx/rx.h"

class IndependentRequests {
 public:
    // The request's outcome: whether the daemon said yes, and why the call failed ("" when it
    // answered).
    using Answered = std::function<void(bool ok, const std::string& failure)>;

    explicit IndependentRequests(rx::coordination worker = rx::serialize_new_thread());
    // Ends them, waiting at most kEndWait.
    ~IndependentRequests();
    IndependentRequests(const IndependentRequests&) = delete;
    IndependentRequests& operator=(const IndependentRequests&) = delete;

    static constexpr std::chrono::milliseconds kEndWait{5000};

    // Runs `request` (true: the daemon said yes; an exception: the call failed) on a worker of
    // its own and hands its outcome to `answered` on that worker. Nothing once ended.
    void send(std::function<bool()> request, Answered answered);
    // None is on its way.
    bool idle() const;
    // Waits at most `bound` for the requests on their way; from then on nothing is sent and no
    // answer is handed on.
    void end(std::chrono::milliseconds bound);

 private:
    struct State;
    std::shared_ptr<State> state_;
};

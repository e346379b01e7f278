// Waiting in a test for what another thread, process or the event loop makes true, with a
// bound so that a loaded machine slows a test down instead of failing it at random.
#pragma once

#include <chrono>
#include <functional>

namespace tkxtest {

// Runs this thread's Qt events (when there is an application object) and looks at `done`
// again every few milliseconds, until it holds (true) or `timeout` passes (false).
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs this thread's Qt events for `duration`: only to show that something does not happen
// within a time the code under test sets (a period, a delay).
void spinFor(std::chrono::milliseconds duration);

// Delivers the events already posted to this thread (a posted window message, a queued
// signal or call) and those their handlers post in turn, without waiting for any time:
// afterwards their effects are there to check, or their lack of any.
void deliverPostedEvents();

}  // namespace tkxtest

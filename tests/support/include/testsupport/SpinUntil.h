// Waiting in a test for what another thread, process or the event loop makes true, with a
// bound so that a loaded machine slows a test down instead of failing it at random.
#pragma once

#include <chrono>
#include <functional>

namespace tkxtest {

// Runs this thread's Qt events (when there is an application object) and looks at `done`
// again every few milliseconds, until it holds (true) or `timeout` passes (false).
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs this thread's Qt events for `duration`: for what must not happen, or to let late
// deliveries and deletions run.
void spinFor(std::chrono::milliseconds duration);

}  // namespace tkxtest

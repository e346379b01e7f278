// The error end of a pipeline whose failure changes nothing for its caller (a refresh that the
// next one repeats, a best-effort clean-up): the error is still logged, at info level, with a
// short context, so that a fault leaves a trace in the log a user sends. A failure that repeats
// does not fill the log: each cause (the context with the error's text) is written at most once
// a minute; the times it came again within that minute are counted, and the count is written
// ("<context> failed N more times within a minute: <what>") by the first dropped error logged
// after that minute. Safe to call from any thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

// Logs "<context> failed: <what>" at info level, host names masked; a cause already written in
// the last minute is only counted (see above).
void logDroppedError(const char* context, const std::exception_ptr& error);

// An error handler for subscribe() that logs what it drops; `context` must outlive it (a literal).
inline auto dropError(const char* context) {
    return [context](const std::exception_ptr& error) { logDroppedError(context, error); };
}

namespace dropped_error {

// How long a written cause is only counted.
constexpr std::chrono::seconds kQuietTime{60};

// For tests: the clock that times the quiet minute (empty: the steady clock). Forgets every
// cause written so far, without writing their counts.
void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace dropped_error

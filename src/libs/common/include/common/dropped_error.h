// The error end of a pipeline whose failure changes nothing for its caller (a refresh that the
// next one repeats, a best-effort clean-up): the error is still logged, at debug level, with a
// short context, so that a fault leaves a trace.
#pragma once

#include <exception>

// Logs "<context> failed: <what>" at debug level, host names masked.
void logDroppedError(const char* context, const std::exception_ptr& error);

// An error handler for subscribe() that logs what it drops; `context` must outlive it (a literal).
inline auto dropError(const char* context) {
    return [context](const std::exception_ptr& error) { logDroppedError(context, error); };
}

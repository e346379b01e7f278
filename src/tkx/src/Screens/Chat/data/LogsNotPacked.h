// The log upload's failure before anything was sent: the logs could not be packed on this
// computer (no data folder, no archive, a step of the zip library). Told apart from a failed
// request, since the service is not to blame and a retry of the request would not help.
#pragma once

#include <stdexcept>

struct LogsNotPacked : std::runtime_error {
    using std::runtime_error::runtime_error;
};

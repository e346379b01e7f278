// The check-in request as the registration and listening flows compose it: a
// cold observable that builds the serialized request on each subscription.
#pragma once

#include "rx/rx.h"

#include <string>

// On each subscription, on the subscribing thread: delivers the request of
// makeCheckinRequest once and completes, or ends with its error.
rx::observable<std::string> buildCheckinRequest(const std::string& androidId, const std::string& securityToken);

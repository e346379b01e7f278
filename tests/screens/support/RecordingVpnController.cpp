/*
 * Matches whole recorded strings, arguments included, so "connect" does not count "connect(true)".
 */
#include "RecordingVpnController.h"

#include <algorithm>

namespace screenstest {

int RecordingVpnController::count(const std::string& call) const {
    return int(std::count(calls.begin(), calls.end(), call));
}

}  // namespace screenstest

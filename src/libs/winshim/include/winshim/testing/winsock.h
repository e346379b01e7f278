// Test control of the sockets library: how many start-ups this process has not cleaned up.
#pragma once

#include "winshim/winsock.h"

namespace winshim::testing {

// Winsock start-ups of this process not yet cleaned up.
long winsockStartups();

}  // namespace winshim::testing

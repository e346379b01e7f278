// Test control for failure injection (see winshim/support/faults.h).
#pragma once

#include <string>

#include "winshim/types.h"

namespace winshim::testing {

// The next `count` calls of `call` fail with `code` (count < 0: every call until cleared).
void failCall(const std::string& call, DWORD code, int count = 1);
void clearFailures();

}  // namespace winshim::testing

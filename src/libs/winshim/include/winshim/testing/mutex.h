// Test control of named mutexes: whether some process holds one now.
#pragma once

#include <string>

namespace winshim::testing {

// True while a process of this state root holds a handle to the named mutex.
bool namedMutexExists(const std::string& name);

}  // namespace winshim::testing

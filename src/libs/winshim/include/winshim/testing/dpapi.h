// Test control of data protection: where the current user's protection key is kept.
#pragma once

#include <string>

namespace winshim::testing {

// The key file of the current user (the registry's current user), created on first use.
std::string dataProtectionKeyPath();

}  // namespace winshim::testing

// Test control of the system profile: the version and processor that the system
// facility reports, shared with child processes through the state root.
#pragma once

#include "winshim/support/system_profile.h"

namespace winshim::testing {

using winshim::SystemProfile;

void setSystemProfile(const SystemProfile& profile);
SystemProfile systemProfile();
void resetSystemProfile();

}  // namespace winshim::testing

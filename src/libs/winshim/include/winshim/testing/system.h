// Test control of the system profile: the version and processor that the system
// facility reports, shared with child processes through the state root.
#pragma once

#include "winshim/system.h"

namespace winshim::testing {

struct SystemProfile {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 19045;
    USHORT nativeMachine = IMAGE_FILE_MACHINE_AMD64;
    USHORT processMachine = IMAGE_FILE_MACHINE_I386;  // UNKNOWN: not a WOW64 process
    bool hasIsWow64Process2 = true;
    bool isWow64Process2Fails = false;
    bool hasRtlGetVersion = true;
    LONG rtlGetVersionStatus = 0;
};

void setSystemProfile(const SystemProfile& profile);
SystemProfile systemProfile();
void resetSystemProfile();

}  // namespace winshim::testing

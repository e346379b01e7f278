// The system profile: the version and processors the system facility reports, one for every
// process under the state root. The version calls answer from it; tests set it through
// winshim/testing/system.h.
#pragma once

#include "winshim/system.h"

namespace winshim {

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

}  // namespace winshim

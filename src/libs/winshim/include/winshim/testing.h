// Test control of the emulated Windows layer: set the system's version, adapters,
// services, registry and processes, arm failures, and read back what was installed.
// Only tests and simulators include this header; production code never does.
// Each facility keeps its controls in winshim/testing/<facility>.h.
#pragma once

#include "winshim/testing/faults.h"

#if __has_include("winshim/testing/registry.h")
#include "winshim/testing/registry.h"
#endif
#if __has_include("winshim/testing/services.h")
#include "winshim/testing/services.h"
#endif
#if __has_include("winshim/testing/adapters.h")
#include "winshim/testing/adapters.h"
#endif
#if __has_include("winshim/testing/fwpm.h")
#include "winshim/testing/fwpm.h"
#endif
#if __has_include("winshim/testing/pipes.h")
#include "winshim/testing/pipes.h"
#endif
#if __has_include("winshim/testing/winsock.h")
#include "winshim/testing/winsock.h"
#endif
#if __has_include("winshim/testing/system.h")
#include "winshim/testing/system.h"
#endif
#if __has_include("winshim/testing/shell.h")
#include "winshim/testing/shell.h"
#endif
#if __has_include("winshim/testing/crashdump.h")
#include "winshim/testing/crashdump.h"
#endif
#if __has_include("winshim/testing/mutex.h")
#include "winshim/testing/mutex.h"
#endif
#if __has_include("winshim/testing/tray.h")
#include "winshim/testing/tray.h"
#endif
#if __has_include("winshim/testing/toast.h")
#include "winshim/testing/toast.h"
#endif
#if __has_include("winshim/testing/updater.h")
#include "winshim/testing/updater.h"
#endif
#if __has_include("winshim/testing/processes.h")
#include "winshim/testing/processes.h"
#endif

// The crash-dump handler: when the program dies of an unhandled exception (a fatal
// signal here), one minidump is written to the path chosen at start-up and the process
// ends with exit code 1.
#pragma once

#include <chrono>
#include <string>

#include "winshim/types.h"

struct EXCEPTION_POINTERS;

// How long a second crashing thread waits for the first to end the process before it
// ends the process itself (the first is then stuck, and a cut dump beats a hang).
constexpr std::chrono::seconds kWaitForFirstCrash{10};

// Stores the dump path and installs writeCrashDump as the unhandled-exception filter.
void installCrashHandler(const std::wstring& dumpFilePath);

// Writes the dump and ends the process with exit code 1, whether or not the dump could
// be written. When several threads crash at once, the first writes the dump and ends
// the process while the others wait for it; a crash inside the handler itself ends the
// process at once with exit code 2.
LONG writeCrashDump(EXCEPTION_POINTERS* exceptionPointers);

// Test control of the crash filter and dumps: call the installed filter directly, run a
// hook in the middle of a dump (to crash again or to hold the writer), make the dump
// write fail, and read a dump file back. Crash tests run in a child process.
#pragma once

#include <optional>
#include <string>

#include "winshim/crashdump.h"

namespace winshim::testing {

// The filter installed now (null when none).
LPTOP_LEVEL_EXCEPTION_FILTER installedExceptionFilter();

// Calls the installed filter on this thread as a fatal exception with `code` would, with
// exception pointers or with none. Returns what the filter returned (when it returns).
LONG raiseUnhandled(DWORD code, bool withPointers = true);

// Called by MiniDumpWriteDump after the header is written and before the rest; null
// clears it. Set it before any crash can happen.
void setDumpWriteHook(void (*hook)());

// MiniDumpWriteDump fails with `code` (ERROR_SUCCESS: works again).
void failDumpWrite(DWORD code);

struct DumpRecord {
    DWORD type = 0;
    DWORD processId = 0;
    DWORD threadId = 0;
    bool hasException = false;
    DWORD exceptionCode = 0;
    bool clientPointers = false;
    int signal = 0;         // the signal behind the exception code, 0 when none
    std::string backtrace;  // one frame per line
    bool complete = false;  // the closing line was written
};
// The record of a dump file written by MiniDumpWriteDump, or nothing when the file is
// missing or does not start with the dump signature.
std::optional<DumpRecord> readCrashDump(const std::string& path);

}  // namespace winshim::testing

// The process and thread calls of a crash filter, with async-signal-safe system calls only.
#include <sys/syscall.h>
#include <unistd.h>

#include "winshim/crashdump.h"
#include "winshim/lasterror.h"

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ::_exit(static_cast<int>(uExitCode));
}

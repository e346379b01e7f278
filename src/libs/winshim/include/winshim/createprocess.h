// Starting a program: CreateProcessW runs an executable with a command line and an environment
// block of its own, and gives back the new process's id and handles to it and to its first
// thread, which the caller closes (CloseHandle) when it no longer needs them.
//
// Here the command line is split into the new program's arguments as the Windows C runtime
// splits it: blanks and tabs separate arguments, a quoted part keeps its blanks, 2n
// backslashes before a quote give n backslashes and the quote opens or closes a quoted part,
// 2n+1 give n backslashes and a literal quote, other backslashes are literal, and inside a
// quoted part two quotes give one literal quote. The program gets exactly those arguments, the
// first one its own name as the command line gives it. The application name is the file run:
// a Linux path or a drive path (through the drive map), never searched for; without one the
// first argument is run, found on the search path when it names no folder. A process started
// without handle inheritance gets none of this process's open files but its standard input,
// output and errors. DETACHED_PROCESS gives it no console: those three are the null device and
// it runs in a session of its own, out of reach of this one's terminal; CREATE_NEW_PROCESS_GROUP
// alone gives it a process group of its own. The new process runs nothing but system calls
// before the program replaces it, so a start cannot hang on a lock another thread of this
// process held at that moment; a process that ends is collected by the emulation, whether its
// handles are still open or not. Only the members of STARTUPINFOW that say its size are read;
// a current directory other than this process's is not supported (ERROR_NOT_SUPPORTED).
#pragma once

#include "winshim/files.h"
#include "winshim/types.h"

constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
// The environment block is wide text ("NAME=value" strings, each ended by a null, and one
// more null at the end); without the flag it is 8-bit text of the same form.
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct STARTUPINFOW {
    DWORD cb;  // sizeof(STARTUPINFOW)
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts the program. `lpCommandLine` may be changed during the call (it is not here). FALSE
// with the last error when it did not start: ERROR_FILE_NOT_FOUND (no such program),
// ERROR_ACCESS_DENIED (not executable), ERROR_BAD_EXE_FORMAT (no program the system can run),
// ERROR_INVALID_PARAMETER (no program named, or creation flags other than the ones above).
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, SECURITY_ATTRIBUTES* lpProcessAttributes,
                    SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

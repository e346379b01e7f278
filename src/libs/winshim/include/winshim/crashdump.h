// Unhandled-exception filter and minidump writing. Here a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) of any thread becomes a call of the installed filter with an
// exception record, and a minidump is a small file ("MDMP", then the dump type, process,
// thread, exception code, signal and a backtrace of the calling thread) written with
// async-signal-safe calls only. Also the process and thread calls a filter makes.
#pragma once

#include <cstdint>

#include "winshim/files.h"   // CreateFileW, CloseHandle and their constants
#include "winshim/system.h"  // GetCurrentProcess
#include "winshim/types.h"

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;  // the faulting instruction
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[15];  // access violations: [0] 0 read / 1 write, [1] data address
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The processor context; here the ucontext_t of the signal, opaque to callers.
struct CONTEXT;
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* ExceptionInfo);

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

// Exception codes a signal maps to (SIGABRT becomes the fail-fast code that an abort gives).
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;     // SIGSEGV
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;        // SIGBUS
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;  // SIGILL
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;   // SIGFPE, floating point
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;   // SIGFPE, integer
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;    // SIGABRT

// Stores the filter and returns the one it replaces. The first non-null filter installs
// the fatal-signal handlers (on an alternate stack for the calling thread). A filter that
// returns lets the signal end the process as it would have without one.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

enum MINIDUMP_TYPE : DWORD {
    MiniDumpNormal = 0x0000,
    MiniDumpWithThreadInfo = 0x1000,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    PEXCEPTION_POINTERS ExceptionPointers;
    BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
struct MINIDUMP_USER_STREAM_INFORMATION;
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;
struct MINIDUMP_CALLBACK_INFORMATION;
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

// Writes to a plain file opened by CreateFileW. Only the current process can be dumped;
// user streams and callbacks are not supported.
BOOL MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam, PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

// Ends only the current process (the pseudo handle of GetCurrentProcess), at once and
// without running exit handlers, with the given exit code. Async-signal-safe.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

#include "common/crash_handler.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "winshim/crashdump.h"

namespace {

std::wstring& dumpPath() {
    static std::wstring path;
    return path;
}

// The thread writing the dump (0: none yet). A thread id rather than a flag, so that a
// crash inside the handler (same thread) is told apart from a second crashing thread.
std::atomic<DWORD> dumpingThread{0};

}  // namespace

void installCrashHandler(const std::wstring& dumpFilePath) {
    if (&dumpFilePath != &dumpPath()) dumpPath() = dumpFilePath;
    SetUnhandledExceptionFilter(&writeCrashDump);
}

LONG writeCrashDump(EXCEPTION_POINTERS* exceptionPointers) {
    const DWORD self = GetCurrentThreadId();
    DWORD expected = 0;
    if (!dumpingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) TerminateProcess(GetCurrentProcess(), 2);
        // Another thread is writing the dump and will end the process: let it finish.
        const auto deadline = std::chrono::steady_clock::now() + kWaitForFirstCrash;
        while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TerminateProcess(GetCurrentProcess(), 2);
    }

    HANDLE file =
        CreateFileW(dumpPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION information{};
        information.ThreadId = self;
        information.ExceptionPointers = exceptionPointers;
        information.ClientPointers = FALSE;
        MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithThreadInfo,
                          exceptionPointers ? &information : nullptr, nullptr, nullptr);
        CloseHandle(file);
    }
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

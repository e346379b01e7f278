/*
 * Checks how the shim turns fatal signals into Windows exceptions, hands them to the installed
 * filter and writes a crash dump. A crash ends its process, so each one happens in a forked child:
 * the child installs a filter and raises the fault, and the parent judges the exit code or signal
 * and reads the dump file back. The path of that file is shared through a global that has to be
 * set before the fork. Calls that end nothing are tested directly in the test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "testsupport/PinnedValues.h"
#include "testsupport/Process.h"
#include "winshim/crashdump.h"
#include "winshim/lasterror.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

namespace {

std::string dumpFile;  // set before each child is forked

// A filter as a program would write one: dump, then end with exit code 1 (10 + the
// error code when the dump could not be written).
LONG dumpAndExit(EXCEPTION_POINTERS* pointers) {
    const std::wstring path = winshim::fromUtf8(dumpFile);
    // If the file cannot be opened, the child still ends with 1, so a test that needs a dump must
    // also read the file and not trust the exit code alone.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // The exception record is passed on only when the filter was given pointers. The FALSE is
        // the client pointers flag, which the first test reads back from the dump.
        MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
        if (!MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithThreadInfo,
                               pointers ? &info : nullptr, nullptr, nullptr))
            TerminateProcess(GetCurrentProcess(), 10 + (GetLastError() & 0xF));
        CloseHandle(file);
    }
    TerminateProcess(GetCurrentProcess(), 1);
    // Needed for the filter's signature; the process is ended by the line above.
    return EXCEPTION_EXECUTE_HANDLER;
}

// Declines the exception, so the shim has to let the signal take its normal course.
LONG passOn(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

class CrashDump : public ::testing::Test {
 protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/winshim-crash-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        dumpFile = folder_ + "/crash.dmp";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(CrashDump, FatalSignalsReachTheFilterWithTheirExceptionCode) {
    struct Case {
        int signal;
        DWORD code;
    };
    for (Case c : {Case{SIGSEGV, EXCEPTION_ACCESS_VIOLATION}, Case{SIGBUS, EXCEPTION_IN_PAGE_ERROR},
                   Case{SIGILL, EXCEPTION_ILLEGAL_INSTRUCTION}, Case{SIGABRT, STATUS_STACK_BUFFER_OVERRUN}}) {
        SCOPED_TRACE(c.signal);
        // Removes the dump of the round before, or a child that wrote nothing would pass on the
        // old file.
        std::filesystem::remove(dumpFile);
        const tkxtest::ForkedEnd end = tkxtest::runForked([&] {
            SetUnhandledExceptionFilter(dumpAndExit);
            ::raise(c.signal);
        });
        // An exit with code 1 means that the filter ran to its end; a child killed by the signal
        // would not count as exited.
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, 1);
        const auto dump = winshim::testing::readCrashDump(dumpFile);
        ASSERT_TRUE(dump.has_value());
        EXPECT_TRUE(dump->complete);
        EXPECT_EQ(dump->type, static_cast<DWORD>(MiniDumpWithThreadInfo));
        EXPECT_TRUE(dump->hasException);
        EXPECT_EQ(dump->exceptionCode, c.code);
        EXPECT_EQ(dump->signal, c.signal);
        EXPECT_FALSE(dump->clientPointers);
        EXPECT_NE(dump->threadId, 0u);
        EXPECT_FALSE(dump->backtrace.empty());
    }
}

TEST_F(CrashDump, RealFaultOnAnotherThreadIsDumpedFromThatThread) {
    const tkxtest::ForkedEnd end = tkxtest::runForked([] {
        SetUnhandledExceptionFilter(dumpAndExit);
        // The fault happens on a second thread while the main thread waits in join, so the dump
        // must name the thread that faulted.
        std::thread([] {
            static volatile std::uintptr_t address = 16;  // opaque to the compiler: a real invalid store
            *reinterpret_cast<volatile int*>(address) = 1;
        }).join();
    });
    EXPECT_EQ(end.code, 1);
    const auto dump = winshim::testing::readCrashDump(dumpFile);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->exceptionCode, EXCEPTION_ACCESS_VIOLATION);
    // On Linux the main thread's id equals the process id, so a different number means another
    // thread.
    EXPECT_NE(dump->threadId, dump->processId);  // not the main thread
}

TEST_F(CrashDump, AFilterThatPassesLetsTheSignalKillTheProcess) {
    const tkxtest::ForkedEnd end = tkxtest::runForked([] {
        SetUnhandledExceptionFilter(passOn);
        ::raise(SIGSEGV);
    });
    // The parent must see death by SIGSEGV itself, not an exit code made up by the shim.
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.signal, SIGSEGV);
}

TEST_F(CrashDump, WriteFailureAndMissingPointers) {
    tkxtest::ForkedEnd end = tkxtest::runForked([] {
        // Set inside the child, so the failure ends with it and does not reach later tests.
        winshim::testing::failDumpWrite(ERROR_NOT_ENOUGH_MEMORY);
        SetUnhandledExceptionFilter(dumpAndExit);
        winshim::testing::raiseUnhandled(EXCEPTION_ACCESS_VIOLATION);
    });
    // The error code is 8, and 8 & 0xF is still 8, so the child exits with 18.
    EXPECT_EQ(end.code, 10 + static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));

    end = tkxtest::runForked([] {
        SetUnhandledExceptionFilter(dumpAndExit);
        // The false makes the shim call the filter without exception pointers. A dump must still
        // be written, complete but with no exception in it.
        winshim::testing::raiseUnhandled(EXCEPTION_ACCESS_VIOLATION, false);
    });
    EXPECT_EQ(end.code, 1);
    const auto dump = winshim::testing::readCrashDump(dumpFile);
    ASSERT_TRUE(dump.has_value());
    EXPECT_FALSE(dump->hasException);
    EXPECT_TRUE(dump->complete);
}

TEST(CrashDumpCalls, FilterIsReplacedAndOnlyThisProcessCanBeEnded) {
    // No earlier filter is returned, since the other tests install theirs only in children. The
    // last call below takes this one out again.
    EXPECT_EQ(SetUnhandledExceptionFilter(passOn), nullptr);
    EXPECT_EQ(winshim::testing::installedExceptionFilter(), passOn);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), passOn);
    // A handle other than the current process is refused, so the test process lives on to check
    // the error code.
    EXPECT_FALSE(TerminateProcess(reinterpret_cast<HANDLE>(0x1234), 3));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    EXPECT_FALSE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), reinterpret_cast<HANDLE>(0x10),
                                   MiniDumpWithThreadInfo, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

// EXCEPTION_CONTINUE_EXECUTION is negative, so the filter results have to stay signed, while the
// exception codes use the top bit of a 32-bit value.
TEST(CrashDumpValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(EXCEPTION_EXECUTE_HANDLER, 1),
        TKX_PIN(EXCEPTION_CONTINUE_SEARCH, 0),
        TKX_PIN(EXCEPTION_CONTINUE_EXECUTION, -1),
        TKX_PIN(EXCEPTION_ACCESS_VIOLATION, 0xC0000005),
        TKX_PIN(EXCEPTION_IN_PAGE_ERROR, 0xC0000006),
        TKX_PIN(EXCEPTION_ILLEGAL_INSTRUCTION, 0xC000001D),
        TKX_PIN(EXCEPTION_FLT_DIVIDE_BY_ZERO, 0xC000008E),
        TKX_PIN(EXCEPTION_INT_DIVIDE_BY_ZERO, 0xC0000094),
        TKX_PIN(STATUS_STACK_BUFFER_OVERRUN, 0xC0000409),
        TKX_PIN(MiniDumpNormal, 0x0000),
        TKX_PIN(MiniDumpWithThreadInfo, 0x1000),
    });
}

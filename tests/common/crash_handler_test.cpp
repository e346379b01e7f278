#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/crash_handler.h"
#include "testsupport/Process.h"
#include "winshim/testing.h"

namespace {

// Runs `body` in a forked child (which installs the handler and crashes) and returns its
// exit code, or -signal when a signal ended it.
int exitCodeOfChild(const std::function<void()>& body) {
    const tkxtest::ForkedEnd end = tkxtest::runForked(body);
    return end.exited ? end.code : -end.signal;
}

void segfault() {
    static volatile std::uintptr_t address = 8;  // opaque to the compiler: a real invalid store
    *reinterpret_cast<volatile int*>(address) = 1;
}

constexpr int kOthers = 4;
std::atomic<bool> othersMayCrash{false};
std::atomic<pid_t> otherThreads[kOthers];

// Whether thread `tid` of this process is asleep (state S in its stat line, after the name in
// parentheses). Plain system calls: it runs inside the crash handler.
bool asleep(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* name_end = std::strrchr(text, ')');
    return name_end && name_end[1] == ' ' && name_end[2] == 'S';
}

// Holds the first crashing thread inside the dump until the others have crashed and wait in
// the handler (asleep there), so that their crashes meet the dump's writing. Ends the process
// with code 3 if they are not all there well before they would give up waiting.
void holdTheWriter() {
    othersMayCrash = true;
    const auto deadline = std::chrono::steady_clock::now() + kWaitForFirstCrash / 2;
    auto allWaiting = [] {
        for (const auto& t : otherThreads)
            if (t.load() == 0 || !asleep(t.load())) return false;
        return true;
    };
    while (!allWaiting()) {
        if (std::chrono::steady_clock::now() > deadline) ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void crashAgain() { segfault(); }

class CrashHandler : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/crash-handler-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        dump_ = folder_ + "/tkx_crash_dump.dmp";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::wstring widePath() const { return std::wstring(dump_.begin(), dump_.end()); }

    std::string folder_, dump_;
};

TEST_F(CrashHandler, ACrashWritesOneDumpAndEndsWithCode1) {
    std::ofstream(dump_) << "an older dump";
    EXPECT_EQ(exitCodeOfChild([&] {
                  installCrashHandler(widePath());
                  segfault();
              }),
              1);
    const auto dump = winshim::testing::readCrashDump(dump_);
    ASSERT_TRUE(dump.has_value()) << "the older dump must be replaced";
    EXPECT_TRUE(dump->complete);
    EXPECT_EQ(dump->type, 0x1000u);
    EXPECT_TRUE(dump->hasException);
    EXPECT_EQ(dump->exceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(dump->signal, SIGSEGV);
    EXPECT_FALSE(dump->clientPointers);
    EXPECT_FALSE(dump->backtrace.empty());
}

TEST_F(CrashHandler, AnUncaughtExceptionOnAWorkerThreadIsDumpedToo) {
    EXPECT_EQ(exitCodeOfChild([&] {
                  installCrashHandler(widePath());
                  std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
              }),
              1);
    const auto dump = winshim::testing::readCrashDump(dump_);
    ASSERT_TRUE(dump.has_value());
    EXPECT_EQ(dump->signal, SIGABRT);
    EXPECT_TRUE(dump->complete);
}

TEST_F(CrashHandler, WithoutAUsablePathThereIsNoDumpButStillCode1) {
    for (const std::wstring& path : {std::wstring(), widePath() + L".missing/folder/dump.dmp"}) {
        EXPECT_EQ(exitCodeOfChild([&] {
                      installCrashHandler(path);
                      segfault();
                  }),
                  1);
        EXPECT_TRUE(std::filesystem::is_empty(folder_));
    }
}

TEST_F(CrashHandler, ACrashInsideTheHandlerEndsAtOnceWithCode2) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs handlers with their signal blocked: a nested fault cannot re-enter";
#endif
    EXPECT_EQ(exitCodeOfChild([&] {
                  winshim::testing::setDumpWriteHook(crashAgain);
                  installCrashHandler(widePath());
                  segfault();
              }),
              2);
    const auto dump = winshim::testing::readCrashDump(dump_);
    ASSERT_TRUE(dump.has_value());
    EXPECT_FALSE(dump->complete);
}

TEST_F(CrashHandler, ThreadsCrashingTogetherWaitForTheFirstToFinishItsDump) {
    EXPECT_EQ(exitCodeOfChild([&] {
                  winshim::testing::setDumpWriteHook(holdTheWriter);
                  installCrashHandler(widePath());
                  std::vector<std::thread> others;
                  for (int i = 0; i < kOthers; ++i)
                      others.emplace_back([i] {
                          while (!othersMayCrash) std::this_thread::yield();
                          otherThreads[i] = static_cast<pid_t>(::syscall(SYS_gettid));
                          ::raise(SIGSEGV);
                      });
                  segfault();
              }),
              1);
    const auto dump = winshim::testing::readCrashDump(dump_);
    ASSERT_TRUE(dump.has_value());
    EXPECT_TRUE(dump->complete) << "a later crash cut the first dump short";
    EXPECT_EQ(dump->exceptionCode, EXCEPTION_ACCESS_VIOLATION);
}

}  // namespace

// Paths, environment, kernel object names and identifiers, and the stop request of a
// console program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/lasterror.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

using namespace winshim::testing;

namespace {

// Builds a small Windows tree in a temporary folder and maps it as drive C. Both System32 and
// SysWOW64 hold an svchost.exe, so an open succeeds with or without redirection and only the
// resulting name shows which file was reached.
class ProcessesTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1);
        clearFailures();
        ::mkdir(dir.file("c").c_str(), 0700);
        ::mkdir(dir.file("c/Windows").c_str(), 0700);
        ::mkdir(dir.file("c/Windows/System32").c_str(), 0700);
        ::mkdir(dir.file("c/Windows/SysWOW64").c_str(), 0700);
        std::ofstream(dir.file("c/Windows/System32/svchost.exe")) << "MZ";
        std::ofstream(dir.file("c/Windows/SysWOW64/svchost.exe")) << "MZ";
        setDrive('c', dir.file("c"));
    }
    void TearDown() override {
        clearFailures();
        ::unsetenv("WINSHIM_ROOT");
    }

    // What NtQueryObject names the file that CreateFileW opens for `path`, or "" on failure.
    static std::wstring kernelName(const std::wstring& path) {
        // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened, which one of the name
        // tests needs.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return L"";
        ULONG needed = 0;
        // The first call passes no buffer on purpose: it fails with STATUS_INFO_LENGTH_MISMATCH
        // but stores the size needed, which the second call then uses.
        EXPECT_EQ(NtQueryObject(h, ObjectNameInformation, nullptr, 0, &needed), STATUS_INFO_LENGTH_MISMATCH);
        std::vector<unsigned char> buffer(needed);
        std::wstring name;
        if (NT_SUCCESS(NtQueryObject(h, ObjectNameInformation, buffer.data(), needed, &needed))) {
            auto* info = reinterpret_cast<OBJECT_NAME_INFORMATION*>(buffer.data());
            // Length counts bytes, so it is divided by the character size. The text is copied
            // because Name.Buffer must not be used once the vector is gone.
            name.assign(info->Name.Buffer, info->Name.Length / sizeof(WCHAR));
        }
        EXPECT_TRUE(CloseHandle(h));
        return name;
    }

    tkxtest::TempDir dir;
};

}  // namespace

TEST_F(ProcessesTest, ExpandsEnvironmentNamesWithoutRegardToCase) {
    ::setenv("SystemRoot", "C:\\Windows", 1);
    // Covers a known name in another case, an unknown name, a lone percent sign, and a doubled
    // one. In %%systemroot% the first percent sign stays as text and the second opens the name,
    // which gives %C:\Windows.
    struct Case {
        std::wstring in, out;
    };
    for (const Case& c :
         {Case{L"%SYSTEMROOT%\\system32", L"C:\\Windows\\system32"}, Case{L"%NoSuchName%\\x", L"%NoSuchName%\\x"},
          Case{L"100%", L"100%"}, Case{L"%%systemroot%", L"%C:\\Windows"}}) {
        wchar_t buffer[64] = {};
        const DWORD needed = ExpandEnvironmentStringsW(c.in.c_str(), buffer, 64);
        EXPECT_EQ(std::wstring(buffer), c.out);
        EXPECT_EQ(needed, c.out.size() + 1) << "the size counts the NUL";
    }
    // C:\Windows has 10 characters, so 11 are needed with the NUL and 4 are too few. The x placed
    // here shows whether the failed call wrote anything.
    wchar_t small[4] = {L'x', 0};
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%SystemRoot%", small, 4), 11u);
    EXPECT_EQ(std::wstring(small), L"x") << "a buffer too small is left alone";
    ::unsetenv("SystemRoot");
}

TEST_F(ProcessesTest, QualifiesPaths) {
    wchar_t out[64];
    // The single dot is dropped, Temp is cancelled by the two dots after it, the trailing
    // backslash goes, and the drive letter becomes upper case. system32 keeps the caller's
    // spelling, unlike in the kernel names below.
    ASSERT_TRUE(PathSearchAndQualifyW(L"c:\\Windows\\.\\Temp\\..\\system32\\", out, 64));
    EXPECT_EQ(std::wstring(out), L"C:\\Windows\\system32");
    // The path has 21 characters and cannot fit into 8, so the call fails rather than cutting it
    // short.
    EXPECT_FALSE(PathSearchAndQualifyW(L"C:\\a\\rather\\long\\path", out, 8));
}

TEST_F(ProcessesTest, KernelNamesFollowTheDriveMapAndWow64Redirection) {
    SystemProfile native;
    // IMAGE_FILE_MACHINE_UNKNOWN is how Windows reports a process that does not run under WOW64,
    // so system32 is not redirected.
    native.processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    setSystemProfile(native);
    // The input's case differs from the folders on disk; the result must carry the spelling on
    // disk.
    EXPECT_EQ(kernelName(L"C:\\WINDOWS\\system32\\SVCHOST.exe"),
              L"\\Device\\HarddiskVolume4\\Windows\\System32\\svchost.exe");
    EXPECT_EQ(winshim::ntObjectName(L"c:/windows/system32/svchost.exe"),
              L"\\Device\\HarddiskVolume4\\Windows\\System32\\svchost.exe");

    resetSystemProfile();  // a 32-bit program on a 64-bit system
    // The same path now opens the SysWOW64 copy, because a 32-bit program's system32 is redirected
    // when the file is opened. ntObjectName below works from the path and skips that step.
    EXPECT_EQ(kernelName(L"C:\\Windows\\system32\\svchost.exe"),
              L"\\Device\\HarddiskVolume4\\Windows\\SysWOW64\\svchost.exe");
    EXPECT_EQ(winshim::ntObjectName(L"C:\\Windows\\system32\\svchost.exe"),
              L"\\Device\\HarddiskVolume4\\Windows\\System32\\svchost.exe")
        << "the engine's own names see no redirection";

    EXPECT_EQ(kernelName(L"C:\\Windows\\nothing.exe"), L"");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Drive D was never mapped, so the open fails and the helper returns an empty name.
    EXPECT_EQ(kernelName(L"D:\\anything"), L"");
    EXPECT_EQ(kernelName(winshim::fromUtf8(dir.file("c/Windows"))), L"\\Device\\HarddiskVolume4\\Windows")
        << "folders open with backup semantics";
}

TEST_F(ProcessesTest, ForcedQueryStatusesComeFirst) {
    HANDLE h = CreateFileW(L"C:\\Windows\\System32\\svchost.exe", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The statuses are used up in order, one per query, before real answers resume. The third call
    // below therefore succeeds with the same handle and buffer.
    forceNtQueryStatuses({STATUS_BUFFER_OVERFLOW, STATUS_BUFFER_TOO_SMALL});
    std::vector<unsigned char> buffer(4096);
    ULONG needed = 0;
    EXPECT_EQ(NtQueryObject(h, ObjectNameInformation, buffer.data(), 4096, &needed), STATUS_BUFFER_OVERFLOW);
    // Even a forced overflow reports the size needed, so a caller that retries with a larger
    // buffer can be tested.
    EXPECT_GT(needed, sizeof(OBJECT_NAME_INFORMATION));
    EXPECT_EQ(NtQueryObject(h, ObjectNameInformation, buffer.data(), 4096, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(NtQueryObject(h, ObjectNameInformation, buffer.data(), 4096, &needed), STATUS_SUCCESS);
    EXPECT_TRUE(CloseHandle(h));
    // The forced statuses are used up by now, so this code comes from the closed handle itself.
    EXPECT_EQ(NtQueryObject(h, ObjectNameInformation, buffer.data(), 4096, &needed), STATUS_INVALID_HANDLE);
}

TEST_F(ProcessesTest, UuidsAreRandomVersion4UnlessMadeToFail) {
    UUID a{}, b{};
    ASSERT_EQ(UuidCreate(&a), RPC_S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // The top four bits of Data3 hold the version, and the top two bits of Data4[0] must be 10, so
    // that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    failCall("UuidCreate", RPC_S_UUID_NO_ADDRESS);
    EXPECT_EQ(UuidCreate(&a), RPC_S_UUID_NO_ADDRESS);
}

namespace {
// The handler receives nothing but the event, so the descriptor it writes to is kept here. The
// child sets it before registering the handler; in the parent it stays -1.
int notify = -1;
// Sends the event number to the parent as one byte. TRUE says the event was handled, which is what
// keeps the stop request from ending the process.
BOOL onStop(DWORD event) {
    char c = static_cast<char>(event);
    return ::write(notify, &c, 1) == 1 ? TRUE : FALSE;
}
}  // namespace

// The child raises SIGTERM on itself and its handler reports through fds. It then waits on hold,
// so it is still alive when the parent sends SIGKILL, and the exit status tells which signal ended
// it.
TEST(ConsoleControl, StopRequestReachesTheHandlerOnItsOwnThread) {
    int fds[2], hold[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    if (child == 0) {
        notify = fds[1];
        ::close(hold[1]);
        SetConsoleCtrlHandler(onStop, TRUE);
        ::kill(::getpid(), SIGTERM);
        // The handler answers; the process goes on until the parent is done with it (its end
        // of `hold` closes).
        char none = 0;
        // The signal may interrupt this read, and EINTR must not count as the parent being done;
        // hence the retry.
        while (::read(hold[0], &none, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    char event = -1;
    const bool answered = ::read(fds[0], &event, 1) == 1;
    ::kill(child, SIGKILL);
    // SIGKILL is sent before hold is closed. The other way round, the child could leave through
    // _exit first and the status would show no signal.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(hold[1]);
    ::close(fds[0]);
    ::close(fds[1]);
    // Checked only after the child is reaped and the pipes are closed, because a failing ASSERT
    // leaves the test at once.
    ASSERT_TRUE(answered);
    EXPECT_EQ(event, static_cast<char>(CTRL_CLOSE_EVENT));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a handled stop request does not end it";
}

TEST(ProcessValues, PinnedConstants) {
    // TKX_PIN pairs each name with the number it must have, so a changed definition fails here and
    // not in a test that uses the name on both sides.
    tkxtest::expectPinned({
        TKX_PIN(RPC_S_OK, 0),
        TKX_PIN(RPC_S_UUID_NO_ADDRESS, 1739),
        TKX_PIN(STATUS_SUCCESS, 0),
        TKX_PIN(STATUS_BUFFER_OVERFLOW, 0x80000005),
        TKX_PIN(STATUS_INFO_LENGTH_MISMATCH, 0xC0000004),
        TKX_PIN(STATUS_INVALID_HANDLE, 0xC0000008),
        TKX_PIN(STATUS_BUFFER_TOO_SMALL, 0xC0000023),
        TKX_PIN(ObjectBasicInformation, 0),
        TKX_PIN(ObjectNameInformation, 1),
        TKX_PIN(CTRL_C_EVENT, 0),
        TKX_PIN(CTRL_BREAK_EVENT, 1),
        TKX_PIN(CTRL_CLOSE_EVENT, 2),
    });
}

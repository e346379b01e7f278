// The shell launcher: what a request records, the system folder, the default launcher's
// play of "sc.exe start", a declined elevation, and a replaced launcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/lasterror.h"
#include "winshim/shell.h"
#include "winshim/testing.h"

namespace {

class Shell : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", root.path().c_str(), 1);
        ::unsetenv("WINSHIM_ELEVATION");
        winshim::testing::setLauncher({});
        winshim::testing::clearShellExecutions();
    }
    void TearDown() override {
        winshim::testing::setLauncher({});
        ::unsetenv("WINSHIM_ELEVATION");
    }

    static BOOL run(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters) {
        SHELLEXECUTEINFOW info;
        std::memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        info.lpVerb = verb;
        info.lpFile = file;
        info.lpParameters = parameters;
        info.nShow = SW_SHOWNORMAL;
        return ShellExecuteExW(&info);
    }

    tkxtest::TempDir root;
};

const wchar_t* kSc = L"C:\\Windows\\system32\\sc.exe";

}  // namespace

TEST_F(Shell, TheSystemFolderIsGivenWithTheSizeProtocol) {
    wchar_t small[4];
    EXPECT_EQ(GetSystemDirectoryW(small, 4), 20u);  // "C:\Windows\system32" and its terminator
    std::vector<wchar_t> buffer(20);
    EXPECT_EQ(GetSystemDirectoryW(buffer.data(), 20), 19u);
    EXPECT_EQ(std::wstring(buffer.data()), L"C:\\Windows\\system32");
}

TEST_F(Shell, ElevatedScStartStartsTheServiceAndEveryRequestIsRecorded) {
    winshim::testing::addService(L"tkxd", SERVICE_STOPPED);
    EXPECT_TRUE(run(L"runas", kSc, L"start tkxd"));
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_RUNNING);

    // Found through the search path, or without elevation, nothing is started.
    winshim::testing::setServiceState(L"tkxd", SERVICE_STOPPED);
    EXPECT_FALSE(run(L"runas", L"sc.exe", L"start tkxd"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(run(L"open", kSc, L"start tkxd"));
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);

    auto runs = winshim::testing::shellExecutions();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].verb, L"runas");
    EXPECT_EQ(runs[0].file, kSc);
    EXPECT_EQ(runs[0].parameters, L"start tkxd");
    EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(runs[0].cbSize, sizeof(SHELLEXECUTEINFOW));
    auto shared = winshim::testing::sharedShellExecutions();  // as other processes see them
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[0].file, kSc);
    EXPECT_EQ(shared[1].file, L"sc.exe");
}

TEST_F(Shell, ADeclinedPromptAndAReplacedLauncherDecide) {
    winshim::testing::addService(L"tkxd", SERVICE_STOPPED);
    ::setenv("WINSHIM_ELEVATION", "decline", 1);
    EXPECT_FALSE(run(L"runas", kSc, L"start tkxd"));
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);

    winshim::testing::setLauncher([](const winshim::testing::ShellExecution& e) {
        return e.parameters == L"start tkxd" ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    });
    EXPECT_TRUE(run(L"runas", kSc, L"start tkxd"));
    EXPECT_FALSE(run(L"runas", kSc, L"stop tkxd"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    SHELLEXECUTEINFOW wrongSize{};
    wrongSize.cbSize = 12;
    EXPECT_FALSE(ShellExecuteExW(&wrongSize));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ShellValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(SW_HIDE, 0),
        TKX_PIN(SW_SHOWNORMAL, 1),
        TKX_PIN(SEE_MASK_DEFAULT, 0x00000000),
        TKX_PIN(SEE_MASK_NOCLOSEPROCESS, 0x00000040),
        TKX_PIN(ERROR_NO_ASSOCIATION, 1155),
    });
}

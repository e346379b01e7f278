// The shell launcher: what a request records, the system folder, the default launcher's
// play of "sc.exe start", a declined elevation, and a replaced launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "testsupport/SpinUntil.h"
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

// "open" of a link hands it to the desktop's opener found on the search path, in a session of
// its own, its three standard streams on the null device (an opener that fails prints the link,
// a session token with it, where the program's output may be kept), and does not wait for it.
TEST_F(Shell, ALinkGoesToTheDesktopsOpenerWithItsOutputDiscarded) {
    const std::string bin = root.path() + "/bin", seen = root.path() + "/seen.txt";
    ::mkdir(bin.c_str(), 0700);
    {
        std::ofstream opener(bin + "/xdg-open");
        opener << "#!/bin/sh\n"
               << "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
               << "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
               << "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
               << "printf '%s\\n' \"$1\" \"$#\" \"$PPID\" \"$session\" \"$fds\" > '" << seen << ".part'\n"
               << "mv '" << seen << ".part' '" << seen << "'\n"
               << "exit 3\n";
    }
    ::chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    // What the opener saw, once it has written it.
    const auto openAndWait = [&](const wchar_t* verb, const wchar_t* link) {
        ::unlink(seen.c_str());
        EXPECT_TRUE(run(verb, link, nullptr));
        std::vector<std::string> lines;
        tkxtest::spinUntil(
            [&] {
                std::ifstream in(seen);
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                return !lines.empty();
            },
            std::chrono::seconds(20));
        return lines;
    };
    const std::vector<std::string> web = openAndWait(L"open", L"https://pay.tkx.test/subscribe?token=a%2Bb&lang=en");
    const std::vector<std::string> mail = openAndWait(nullptr, L"mailto:support@tkx.test");
    ::setenv("PATH", path.c_str(), 1);

    // The link alone as one argument; not a child of the program; a session of its own; the
    // null device on its standard input, output and error.
    ASSERT_EQ(web.size(), 7u);
    EXPECT_EQ(web[0], "https://pay.tkx.test/subscribe?token=a%2Bb&lang=en");
    EXPECT_EQ(web[1], "1");
    EXPECT_NE(web[2], std::to_string(::getpid()));
    EXPECT_NE(web[3], std::to_string(::getsid(0)));
    EXPECT_EQ(std::vector<std::string>(web.begin() + 4, web.end()),
              (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail[0], "mailto:support@tkx.test");
    auto runs = winshim::testing::shellExecutions();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].verb, L"open");
    EXPECT_EQ(runs[0].file, L"https://pay.tkx.test/subscribe?token=a%2Bb&lang=en");
}

TEST_F(Shell, WhatIsNoLinkOrHasNoOpenerIsRefused) {
    const std::string empty = root.path() + "/empty";
    ::mkdir(empty.c_str(), 0700);
    const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", empty.c_str(), 1);
    const bool opened = run(L"open", L"https://tkx.test/", nullptr);
    const DWORD noOpener = GetLastError();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(noOpener, ERROR_NO_ASSOCIATION);

    // A drive letter is a path, a scheme is at least two characters and begins with a letter,
    // and only "open" opens a link: none of these reaches an opener.
    for (const wchar_t* file : {L"C:\\Tools\\tool.exe", L"1http://x", L"-x:y", L"tool.exe"}) {
        EXPECT_FALSE(run(L"open", file, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_FALSE(run(L"runas", L"https://tkx.test/", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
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

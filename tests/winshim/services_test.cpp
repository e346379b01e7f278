/*
 * Exercises an emulation of the Windows service manager whose services live in one table file, in
 * the folder that WINSHIM_ROOT names. The tests fill the table through the winshim::testing
 * helpers, then act through the Win32 calls and check the result, the value of GetLastError and
 * the log of calls. The table is shared by processes while the handles belong to the caller, so
 * some tests fork children that write the table and then query it from the parent. Others remove
 * the folder or rewrite the file directly, to check that a query never answers from an outdated
 * copy.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/PinnedValues.h"
#include "winshim/lasterror.h"
#include "winshim/services.h"
#include "winshim/testing.h"

namespace {

// Each test gets its own state folder, so the shared table starts empty.
class ServiceManager : public ::testing::Test {
 protected:
    // The environment variable has to be set before a test makes its first service call, or that
    // call would use another folder's table. Clearing the call log lets tests index it from zero,
    // and clearing failures drops any that an earlier test left set.
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string and not
        // a literal.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/winshim-services-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        ASSERT_FALSE(root_.empty());
        ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
        winshim::testing::clearServiceCalls();
        winshim::testing::clearFailures();
    }
    void TearDown() override {
        winshim::testing::clearFailures();
        std::filesystem::remove_all(root_);
        ::unsetenv("WINSHIM_ROOT");
    }

    // Needs a handle opened with SERVICE_QUERY_STATUS. It uses EXPECT because the ASSERT macros
    // return without a value and so don't compile in a function that returns one. After a failed
    // query the zeroed status carries state 0, which is none of the service states, so the
    // caller's comparison fails as well.
    static SERVICE_STATUS_PROCESS query(SC_HANDLE service) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed));
        EXPECT_EQ(needed, sizeof status);
        return status;
    }

    // Also used by tests that reach the table file directly or remove and remake the folder.
    std::string root_;
};

TEST_F(ServiceManager, QueriesStateAndProcessIdAndCountsOpenHandles) {
    winshim::testing::addService(L"tkxd", SERVICE_RUNNING, 4242);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, L"TKXD", SERVICE_QUERY_STATUS);  // names ignore case
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(winshim::testing::openServiceHandles().managers, 1);
    EXPECT_EQ(winshim::testing::openServiceHandles().services, 1);

    SERVICE_STATUS_PROCESS status = query(service);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(status.dwProcessId, 4242u);
    SERVICE_STATUS plain{};
    EXPECT_TRUE(QueryServiceStatus(service, &plain));
    EXPECT_EQ(plain.dwCurrentState, SERVICE_RUNNING);

    // The table is read at every query: a change shows at once.
    winshim::testing::setServiceState(L"tkxd", SERVICE_STOP_PENDING, 4242);
    EXPECT_EQ(query(service).dwCurrentState, SERVICE_STOP_PENDING);

    EXPECT_TRUE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    EXPECT_EQ(winshim::testing::openServiceHandles().managers, 0);
    EXPECT_EQ(winshim::testing::openServiceHandles().services, 0);
    // A closed handle is recognised as such: closing it a second time fails with an error and
    // leaves the counts alone.
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceManager, FailuresSetTheDocumentedErrors) {
    winshim::testing::addService(L"svc", SERVICE_STOPPED);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);

    EXPECT_EQ(OpenServiceW(manager, L"missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    SC_HANDLE startOnly = OpenServiceW(manager, L"svc", SERVICE_START);
    ASSERT_NE(startOnly, nullptr);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(startOnly, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                      sizeof status, &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The handle still lacks the query right, yet the error is now about the size: the buffer is
    // checked before the access. The needed size is reported even though the call fails, so a
    // caller can retry with a buffer that is large enough.
    EXPECT_FALSE(
        QueryServiceStatusEx(startOnly, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), 4, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));

    // A manager handle is not a service handle.
    EXPECT_FALSE(QueryServiceStatusEx(manager, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                      &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    winshim::testing::failCall("OpenSCManagerW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    CloseServiceHandle(startOnly);
    CloseServiceHandle(manager);
    // Failed calls are logged too, with the access asked for and the error given. Entry 0 is the
    // OpenSCManagerW above and entry 1 the open of "missing"; the helper that added "svc" leaves
    // no entry. A service call inserted before that open would shift the index.
    const auto calls = winshim::testing::serviceCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].call, "OpenServiceW");
    EXPECT_EQ(calls[1].service, L"missing");
    EXPECT_EQ(calls[1].access, SERVICE_QUERY_STATUS);
    EXPECT_EQ(calls[1].error, ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManager, StartFollowsTheEntrysStartBehaviour) {
    // The state is left at its default, which is stopped, so the start is accepted and takes the
    // entry to the state and process id given here.
    winshim::testing::ServiceEntry pending;
    pending.name = L"slow";
    pending.stateAfterStart = SERVICE_START_PENDING;
    pending.processIdAfterStart = 77;
    winshim::testing::setService(pending);
    winshim::testing::ServiceEntry broken;
    broken.name = L"broken";
    // A start error makes StartServiceW fail with that very code and leaves the service stopped.
    broken.startError = 1058;  // disabled
    winshim::testing::setService(broken);
    winshim::testing::addService(L"up", SERVICE_RUNNING, 5);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Both rights are needed: SERVICE_START for the start itself and SERVICE_QUERY_STATUS for the
    // queries after it.
    auto open = [&](const wchar_t* name) { return OpenServiceW(manager, name, SERVICE_START | SERVICE_QUERY_STATUS); };
    SC_HANDLE slow = open(L"slow"), bad = open(L"broken"), up = open(L"up");

    EXPECT_TRUE(StartServiceW(slow, 0, nullptr));
    EXPECT_EQ(query(slow).dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(query(slow).dwProcessId, 77u);
    EXPECT_FALSE(StartServiceW(bad, 0, nullptr));
    EXPECT_EQ(GetLastError(), 1058u);
    EXPECT_EQ(winshim::testing::service(L"broken")->state, SERVICE_STOPPED);
    EXPECT_FALSE(StartServiceW(up, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    // "broken" would fail with 1058 if the start were tried; getting ERROR_ACCESS_DENIED shows
    // that the handle's access is checked first.
    SC_HANDLE queryOnly = OpenServiceW(manager, L"broken", SERVICE_QUERY_STATUS);
    EXPECT_FALSE(StartServiceW(queryOnly, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    for (SC_HANDLE h : {slow, bad, up, queryOnly, manager}) CloseServiceHandle(h);
}

TEST_F(ServiceManager, OtherProcessesShareTheTable) {
    winshim::testing::addService(L"tkxd", SERVICE_STOPPED);
    // Several processes change the table at once; the file lock keeps every change.
    constexpr int kChildren = 6;
    pid_t children[kChildren];
    for (int i = 0; i < kChildren; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // Every name is unique to its child and step, so no add replaces another and a lost
            // write shows up as a missing entry.
            for (int k = 0; k < 20; ++k)
                winshim::testing::addService(L"child" + std::to_wstring(i) + L"_" + std::to_wstring(k), SERVICE_RUNNING,
                                             static_cast<DWORD>(i));
            // Changes an entry the parent made while the other children may still be adding
            // theirs. If a writer stored a table it had read before this change, the state would
            // fall back to stopped.
            if (i == 0) winshim::testing::setServiceState(L"tkxd", SERVICE_RUNNING, 99);
            ::_exit(0);
        }
    }
    // All children must have ended before the count, since the table is still growing until then.
    // _exit ends each child without running the test program's own exit handlers or flushing its
    // copied output buffers.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The entry added by the parent plus 6 children times 20 entries makes 121.
    EXPECT_EQ(winshim::testing::services().size(), 1u + kChildren * 20);
    const auto tkxd = winshim::testing::service(L"tkxd");
    ASSERT_TRUE(tkxd.has_value());
    EXPECT_EQ(tkxd->state, SERVICE_RUNNING);
    EXPECT_EQ(tkxd->processId, 99u);
    winshim::testing::removeService(L"TKXD");
    EXPECT_FALSE(winshim::testing::service(L"tkxd").has_value());
}

TEST_F(ServiceManager, AHeldTableFollowsEveryChangeOfAnotherProcess) {
    winshim::testing::addService(L"tunnel", SERVICE_RUNNING, 7);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE tunnel = OpenServiceW(manager, L"tunnel", SERVICE_QUERY_STATUS);
    ASSERT_NE(tunnel, nullptr);
    // Each change gives a table of the same size, written in the same clock tick as the last:
    // only the file itself tells them apart.
    for (int round = 0; round < 40; ++round) {
        // The query comes before the change so that this process has just read the table and could
        // hold a copy that the child's write makes outdated. Round 0 sees RUNNING and its child
        // writes STOPPED; round 1 must see STOPPED and its child writes RUNNING again.
        EXPECT_EQ(query(tunnel).dwCurrentState, round % 2 ? SERVICE_STOPPED : SERVICE_RUNNING) << round;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The result travels in the exit code, because a failed expectation inside the child
            // would be recorded only in the child's memory. State and process id both stay one
            // digit long, which keeps the table's size the same.
            const bool ok = winshim::testing::setServiceState(L"tunnel", round % 2 ? SERVICE_RUNNING : SERVICE_STOPPED,
                                                              round % 2 ? 7 : 0);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The folder removed and made again holds a table of its own.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // The manager's handle outlives the folder, but the lookup goes to the new, empty table.
    EXPECT_EQ(OpenServiceW(manager, L"tunnel", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    winshim::testing::addService(L"tunnel", SERVICE_STOP_PENDING);
    // The handle opened before the removal works again once a service of that name exists, so it
    // is not tied to the old table. STOP_PENDING was not written earlier in this test, so an
    // outdated copy could not pass.
    EXPECT_EQ(query(tunnel).dwCurrentState, SERVICE_STOP_PENDING);
    CloseServiceHandle(tunnel);
    CloseServiceHandle(manager);
}

// A table rewritten in place keeps its file (same inode, here the same size too), and a rewrite
// may fall within the tick of the file clock in which the table was last read: the query still
// sees it. Then a change through the table's writer is seen too.
TEST_F(ServiceManager, ATableWrittenInPlaceIsReadAgain) {
    winshim::testing::addService(L"tunnel", SERVICE_RUNNING, 7);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE tunnel = OpenServiceW(manager, L"tunnel", SERVICE_QUERY_STATUS);
    const std::string table = root_ + "/services.tbl";
    struct stat first {};
    ASSERT_EQ(::stat(table.c_str(), &first), 0);
    for (int round = 0; round < 20; ++round) {
        // Even rounds write STOPPED (1) and odd rounds RUNNING (4). The state is a single digit,
        // so the line keeps its length; the query that follows expects what the previous round
        // wrote.
        const DWORD state = round % 2 ? SERVICE_RUNNING : SERVICE_STOPPED;
        EXPECT_EQ(query(tunnel).dwCurrentState, round % 2 ? SERVICE_STOPPED : SERVICE_RUNNING) << round;
        // Rounds 0 and 1 of every four truncate and write through one open; rounds 2 and 3
        // truncate first and then append through a separate open. Each way thus writes both
        // states.
        if (round % 4 < 2) {
            std::ofstream(table, std::ios::trunc) << state << " 7 0 4 0\ttunnel\n";
        } else {
            ASSERT_EQ(::truncate(table.c_str(), 0), 0);
            std::ofstream(table, std::ios::app) << state << " 7 0 4 0\ttunnel\n";
        }
    }
    struct stat last {};
    ASSERT_EQ(::stat(table.c_str(), &last), 0);
    // Confirms the premise: had the file been replaced, a new inode alone could have revealed the
    // change.
    EXPECT_EQ(last.st_ino, first.st_ino);
    // Round 19, the last, is odd and wrote RUNNING.
    EXPECT_EQ(query(tunnel).dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(winshim::testing::setServiceState(L"tunnel", SERVICE_STOPPED));
    EXPECT_EQ(query(tunnel).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(tunnel);
    CloseServiceHandle(manager);
}

TEST_F(ServiceManager, KeepsOnlyTheLatestCalls) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // These opens fail and return null, so there are no handles to close.
    for (int i = 0; i < 5000; ++i) OpenServiceW(manager, L"missing", SERVICE_QUERY_STATUS);
    CloseServiceHandle(manager);
    const auto calls = winshim::testing::serviceCalls();
    // One manager open, 5000 service opens and one close make 5002 calls, so the oldest 906 are
    // dropped. The manager's open is among them, which is why the log now begins with
    // OpenServiceW.
    EXPECT_EQ(calls.size(), 4096u);
    EXPECT_EQ(calls.back().call, "CloseServiceHandle");
    EXPECT_EQ(calls.front().call, "OpenServiceW");
}

}  // namespace

// Needs no state folder, so it stands outside the fixture. The numbers are those of the Windows
// headers; the state values are also what the in-place test writes into the table as text.
TEST(ServiceValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(SC_MANAGER_CONNECT, 0x0001),
        TKX_PIN(SC_MANAGER_ENUMERATE_SERVICE, 0x0004),
        TKX_PIN(SC_MANAGER_ALL_ACCESS, 0xF003F),
        TKX_PIN(SERVICE_QUERY_CONFIG, 0x0001),
        TKX_PIN(SERVICE_QUERY_STATUS, 0x0004),
        TKX_PIN(SERVICE_START, 0x0010),
        TKX_PIN(SERVICE_STOP, 0x0020),
        TKX_PIN(SERVICE_ALL_ACCESS, 0xF01FF),
        TKX_PIN(SERVICE_STOPPED, 1),
        TKX_PIN(SERVICE_START_PENDING, 2),
        TKX_PIN(SERVICE_STOP_PENDING, 3),
        TKX_PIN(SERVICE_RUNNING, 4),
        TKX_PIN(SERVICE_CONTINUE_PENDING, 5),
        TKX_PIN(SERVICE_PAUSE_PENDING, 6),
        TKX_PIN(SERVICE_PAUSED, 7),
        TKX_PIN(SERVICE_WIN32_OWN_PROCESS, 0x10),
        TKX_PIN(SERVICE_ACCEPT_STOP, 0x1),
        TKX_PIN(SC_STATUS_PROCESS_INFO, 0),
        TKX_PIN(ERROR_INVALID_LEVEL, 124),
    });
}

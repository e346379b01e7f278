// The service manager's change notifications: a change of a service's state, by this process
// or another, is told once with the new state (its removal too); changes of other services are
// not; an ended subscription is told nothing more; and the failures the call documents. The
// table is followed however it is written and whatever becomes of its state folder, and the
// watch makes nothing in a folder being removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "winshim/lasterror.h"
#include "winshim/services.h"
#include "winshim/testing.h"

namespace {

// What the callbacks of one subscription told, in order.
struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DWORD> flags;

    static void callback(DWORD notify, LPVOID context) {
        auto* told = static_cast<Told*>(context);
        std::lock_guard<std::mutex> lock(told->mutex);
        told->flags.push_back(notify);
        told->changed.notify_all();
    }
    // Waits (bounded, for a loaded machine) until `count` changes were told; returns them.
    std::vector<DWORD> await(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return flags.size() >= count; });
        return flags;
    }
};

// The state folder is one of the test's own folder, so that it can be removed, moved aside and
// made again beside others.
class ServiceNotifications : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/winshim-notify-XXXXXX";
        base_ = ::mkdtemp(pattern.data());
        ASSERT_FALSE(base_.empty());
        root_ = base_ + "/state";
        ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
        ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
        winshim::testing::clearFailures();
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        CloseServiceHandle(manager_);
        winshim::testing::clearFailures();
        std::filesystem::remove_all(base_);
        ::unsetenv("WINSHIM_ROOT");
    }
    PSC_NOTIFICATION_REGISTRATION subscribe(SC_HANDLE service, Told& told) {
        PSC_NOTIFICATION_REGISTRATION subscription = nullptr;
        EXPECT_EQ(
            SubscribeServiceChangeNotifications(service, SC_EVENT_STATUS_CHANGE, &Told::callback, &told, &subscription),
            DWORD(ERROR_SUCCESS));
        EXPECT_NE(subscription, nullptr);
        return subscription;
    }
    // The change made by another process, as the daemon makes it.
    static void changeInChild(const std::wstring& name, DWORD state) {
        inChild([&] { return winshim::testing::setServiceState(name, state, 0); });
    }
    // `change` made by another process, in the state folder `root` when one is given.
    static void inChild(const std::function<bool()>& change, const std::string& root = "") {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!root.empty()) ::setenv("WINSHIM_ROOT", root.c_str(), 1);
            ::_exit(change() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The service "tunnel" (process 7, so that every state gives a table of the same size) set
    // in `root` by another process, as the daemon sets it; made there when it is not.
    static void setTunnelIn(const std::string& root, DWORD state) {
        inChild(
            [&] {
                winshim::ServiceEntry entry;
                entry.name = L"tunnel";
                entry.state = state;
                entry.processId = 7;
                winshim::testing::setService(entry);
                return true;
            },
            root);
    }
    // The bytes of a table that holds only the tunnel in `state` (or only another service), as
    // the layer writes it, made in a folder of their own.
    std::string tableBytes(DWORD state, bool withTunnel = true) {
        const std::string scratch = base_ + "/scratch";
        std::filesystem::remove_all(scratch);
        if (withTunnel) setTunnelIn(scratch, state);
        else inChild([] { return (winshim::testing::addService(L"other", SERVICE_RUNNING, 8), true); }, scratch);
        std::ifstream in(scratch + "/services.tbl", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string base_;
    std::string root_;
    SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceNotifications, EachChangeOfTheServiceIsToldOnceWithItsNewState) {
    winshim::testing::addService(L"tunnel", SERVICE_RUNNING, 7);
    winshim::testing::addService(L"other", SERVICE_RUNNING, 8);
    SC_HANDLE tunnel = OpenServiceW(manager_, L"tunnel", SERVICE_QUERY_STATUS);
    ASSERT_NE(tunnel, nullptr);
    Told told;
    PSC_NOTIFICATION_REGISTRATION subscription = subscribe(tunnel, told);

    // Another service's change and a write that leaves the state as it was tell nothing: the
    // stop after them is the first thing told.
    winshim::testing::setServiceState(L"other", SERVICE_STOPPED, 0);
    winshim::testing::setServiceState(L"tunnel", SERVICE_RUNNING, 9);
    changeInChild(L"tunnel", SERVICE_STOPPED);
    EXPECT_EQ(told.await(1), (std::vector<DWORD>{SERVICE_NOTIFY_STOPPED}));
    winshim::testing::setServiceState(L"tunnel", SERVICE_START_PENDING, 7);
    EXPECT_EQ(told.await(2), (std::vector<DWORD>{SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_START_PENDING}));
    winshim::testing::removeService(L"tunnel");
    EXPECT_EQ(told.await(3),
              (std::vector<DWORD>{SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_START_PENDING, SERVICE_NOTIFY_DELETED}));
    UnsubscribeServiceChangeNotifications(subscription);
    CloseServiceHandle(tunnel);
}

TEST_F(ServiceNotifications, AnEndedSubscriptionIsToldNothingMore) {
    winshim::testing::addService(L"tunnel", SERVICE_RUNNING, 7);
    SC_HANDLE tunnel = OpenServiceW(manager_, L"tunnel", SERVICE_QUERY_STATUS);
    Told ended, kept;
    PSC_NOTIFICATION_REGISTRATION first = subscribe(tunnel, ended);
    PSC_NOTIFICATION_REGISTRATION second = subscribe(tunnel, kept);
    UnsubscribeServiceChangeNotifications(first);
    changeInChild(L"tunnel", SERVICE_STOPPED);
    // Both would be told by the same look at the table: once the one kept has been told, the one
    // ended would have been too.
    EXPECT_EQ(kept.await(1), (std::vector<DWORD>{SERVICE_NOTIFY_STOPPED}));
    EXPECT_TRUE(ended.flags.empty());
    UnsubscribeServiceChangeNotifications(second);
    CloseServiceHandle(tunnel);
}

// One subscription to the service "tunnel" of the current state folder, ended when it goes.
struct TunnelWatch {
    explicit TunnelWatch(SC_HANDLE manager) {
        service = OpenServiceW(manager, L"tunnel", SERVICE_QUERY_STATUS);
        EXPECT_NE(service, nullptr);
        EXPECT_EQ(
            SubscribeServiceChangeNotifications(service, SC_EVENT_STATUS_CHANGE, &Told::callback, &told, &subscription),
            DWORD(ERROR_SUCCESS));
    }
    ~TunnelWatch() {
        if (subscription) UnsubscribeServiceChangeNotifications(subscription);
        if (service) CloseServiceHandle(service);
    }
    TunnelWatch(const TunnelWatch&) = delete;
    TunnelWatch& operator=(const TunnelWatch&) = delete;

    Told told;
    SC_HANDLE service = nullptr;
    PSC_NOTIFICATION_REGISTRATION subscription = nullptr;
};

// Each way of writing the table is told, however close to the last reading it comes: a rewrite
// of the same file (same inode, same size) as well as a new file renamed over it.
TEST_F(ServiceNotifications, EveryWayOfWritingTheTableIsTold) {
    setTunnelIn(root_, SERVICE_RUNNING);
    TunnelWatch watch(manager_);
    const std::string table = root_ + "/services.tbl";
    const auto inPlace = [&](const std::string& bytes, bool truncateFirst) {
        struct stat before {};
        ASSERT_EQ(::stat(table.c_str(), &before), 0);
        if (truncateFirst) {
            ASSERT_EQ(::truncate(table.c_str(), 0), 0);
        }
        const int fd = ::open(table.c_str(), O_WRONLY | (truncateFirst ? 0 : O_TRUNC));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ASSERT_EQ(::close(fd), 0);
        struct stat after {};
        ASSERT_EQ(::stat(table.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino) << "not the same file";
    };
    const std::string stopped = tableBytes(SERVICE_STOPPED);
    const std::string starting = tableBytes(SERVICE_START_PENDING);
    const std::string without = tableBytes(SERVICE_STOPPED, false);
    struct Write {
        const char* how;
        DWORD notify;
        std::function<void()> write;
    };
    const std::vector<Write> writes = {
        {"rewritten in place", SERVICE_NOTIFY_STOPPED, [&] { inPlace(stopped, false); }},
        {"truncated, then rewritten", SERVICE_NOTIFY_START_PENDING, [&] { inPlace(starting, true); }},
        {"a new table renamed over it", SERVICE_NOTIFY_RUNNING, [&] { setTunnelIn(root_, SERVICE_RUNNING); }},
        {"rewritten in place without it", SERVICE_NOTIFY_DELETED, [&] { inPlace(without, false); }},
        {"rewritten in place with it again", SERVICE_NOTIFY_STOPPED, [&] { inPlace(stopped, false); }},
    };
    std::vector<DWORD> expected;
    for (const auto& w : writes) {
        // Read just before, so that the write may fall within the same tick of the file clock.
        SERVICE_STATUS status{};
        QueryServiceStatus(watch.service, &status);
        w.write();
        expected.push_back(w.notify);
        ASSERT_EQ(watch.told.await(expected.size()), expected) << w.how;
    }
}

// The table is followed at its path: in a state folder removed and made again, or made anew
// after the old one was moved aside, changes are told as before; nothing of the folder moved
// aside is.
TEST_F(ServiceNotifications, TheTableIsFollowedWhateverBecomesOfItsFolder) {
    setTunnelIn(root_, SERVICE_RUNNING);
    TunnelWatch watch(manager_);
    const std::string aside = base_ + "/aside";
    struct Fate {
        const char* what;
        std::function<void()> befall;
        DWORD first, then;  // the states written in the new folder, one after the other
        DWORD notifyFirst, notifyThen;
    };
    const std::vector<Fate> fates = {
        {"removed, made again by the table's writer", [&] { std::filesystem::remove_all(root_); }, SERVICE_STOPPED,
         SERVICE_RUNNING, SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_RUNNING},
        {"moved aside, a new one made",
         [&] {
             ASSERT_EQ(::rename(root_.c_str(), aside.c_str()), 0);
             ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
             // A change in the folder moved aside is no change of the table at the path.
             setTunnelIn(aside, SERVICE_STOP_PENDING);
         },
         SERVICE_START_PENDING, SERVICE_STOPPED, SERVICE_NOTIFY_START_PENDING, SERVICE_NOTIFY_STOPPED},
        {"removed, made again empty and filled later",
         [&] {
             std::filesystem::remove_all(root_);
             ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
         },
         SERVICE_RUNNING, SERVICE_STOPPED, SERVICE_NOTIFY_RUNNING, SERVICE_NOTIFY_STOPPED},
    };
    std::vector<DWORD> expected;
    for (const auto& fate : fates) {
        fate.befall();
        setTunnelIn(root_, fate.first);
        expected.push_back(fate.notifyFirst);
        ASSERT_EQ(watch.told.await(expected.size()), expected) << fate.what;
        setTunnelIn(root_, fate.then);
        expected.push_back(fate.notifyThen);
        ASSERT_EQ(watch.told.await(expected.size()), expected) << fate.what;
    }
}

// The state folder is removed, as `rm -rf` removes it, while a service in it is watched: each
// removal succeeds, and neither the watch nor a query makes the folder again, nor does the
// watch tell anything of it until the table's writer fills a new one. A change in another
// watched folder, told after the removal, shows that the watch has taken in everything the
// removal did.
TEST_F(ServiceNotifications, TheWatchMakesNothingInAFolderBeingRemoved) {
    const std::string other = base_ + "/other";
    setTunnelIn(other, SERVICE_RUNNING);
    ::setenv("WINSHIM_ROOT", other.c_str(), 1);
    TunnelWatch otherWatch(manager_);
    ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
    setTunnelIn(root_, SERVICE_RUNNING);
    TunnelWatch watch(manager_);
    std::vector<DWORD> expected, otherExpected;
    for (int round = 0; round < 8; ++round) {
        const bool odd = round % 2;
        std::error_code removal;
        std::filesystem::remove_all(root_, removal);
        EXPECT_FALSE(removal) << "round " << round << ": " << removal.message();
        setTunnelIn(other, odd ? SERVICE_RUNNING : SERVICE_STOPPED);
        otherExpected.push_back(odd ? SERVICE_NOTIFY_RUNNING : SERVICE_NOTIFY_STOPPED);
        const auto otherTold = otherWatch.told.await(otherExpected.size());
        EXPECT_FALSE(std::filesystem::exists(root_)) << "round " << round;
        EXPECT_EQ(watch.told.await(expected.size()), expected) << "round " << round;
        ASSERT_EQ(otherTold, otherExpected) << "round " << round;
        // Nor does the question a change prompts: the service is not there.
        SERVICE_STATUS status{};
        EXPECT_FALSE(QueryServiceStatus(watch.service, &status)) << "round " << round;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST)) << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(root_)) << "round " << round;
        // The writer fills a new folder; the watch goes on there.
        setTunnelIn(root_, odd ? SERVICE_RUNNING : SERVICE_STOPPED);
        expected.push_back(odd ? SERVICE_NOTIFY_RUNNING : SERVICE_NOTIFY_STOPPED);
        ASSERT_EQ(watch.told.await(expected.size()), expected) << "round " << round;
    }
}

TEST_F(ServiceNotifications, FailuresGiveTheirErrors) {
    winshim::testing::addService(L"tunnel", SERVICE_RUNNING, 7);
    SC_HANDLE startOnly = OpenServiceW(manager_, L"tunnel", SERVICE_START);
    SC_HANDLE query = OpenServiceW(manager_, L"tunnel", SERVICE_QUERY_STATUS);
    Told told;
    PSC_NOTIFICATION_REGISTRATION subscription = nullptr;
    struct Case {
        const char* what;
        SC_HANDLE handle;
        SC_EVENT_TYPE type;
        PSC_NOTIFICATION_CALLBACK callback;
        DWORD error;
    };
    const Case cases[] = {
        {"no status access", startOnly, SC_EVENT_STATUS_CHANGE, &Told::callback, ERROR_ACCESS_DENIED},
        {"the manager's handle", manager_, SC_EVENT_STATUS_CHANGE, &Told::callback, ERROR_INVALID_HANDLE},
        {"no handle", nullptr, SC_EVENT_STATUS_CHANGE, &Told::callback, ERROR_INVALID_HANDLE},
        {"no callback", query, SC_EVENT_STATUS_CHANGE, nullptr, ERROR_INVALID_PARAMETER},
        {"another event", query, SC_EVENT_DATABASE_CHANGE, &Told::callback, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SubscribeServiceChangeNotifications(c.handle, c.type, c.callback, &told, &subscription), c.error)
            << c.what;
        EXPECT_EQ(subscription, nullptr) << c.what;
    }
    winshim::testing::failCall("SubscribeServiceChangeNotifications", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(SubscribeServiceChangeNotifications(query, SC_EVENT_STATUS_CHANGE, &Told::callback, &told, &subscription),
              DWORD(ERROR_NOT_ENOUGH_MEMORY));
    CloseServiceHandle(startOnly);
    CloseServiceHandle(query);
}

}  // namespace

TEST(ServiceNotifyValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(SERVICE_NOTIFY_STOPPED, 0x1),
        TKX_PIN(SERVICE_NOTIFY_START_PENDING, 0x2),
        TKX_PIN(SERVICE_NOTIFY_STOP_PENDING, 0x4),
        TKX_PIN(SERVICE_NOTIFY_RUNNING, 0x8),
        TKX_PIN(SERVICE_NOTIFY_CONTINUE_PENDING, 0x10),
        TKX_PIN(SERVICE_NOTIFY_PAUSE_PENDING, 0x20),
        TKX_PIN(SERVICE_NOTIFY_PAUSED, 0x40),
        TKX_PIN(SERVICE_NOTIFY_DELETED, 0x100),
        TKX_PIN(SC_EVENT_DATABASE_CHANGE, 0),
        TKX_PIN(SC_EVENT_PROPERTY_CHANGE, 1),
        TKX_PIN(SC_EVENT_STATUS_CHANGE, 2),
    });
}

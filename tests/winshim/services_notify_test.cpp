// The service manager's change notifications: a change of a service's state, by this process
// or another, is told once with the new state (its removal too); changes of other services are
// not; an ended subscription is told nothing more; and the failures the call documents.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/PinnedValues.h"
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

class ServiceNotifications : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/winshim-notify-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        ASSERT_FALSE(root_.empty());
        ::setenv("WINSHIM_ROOT", root_.c_str(), 1);
        winshim::testing::clearFailures();
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        CloseServiceHandle(manager_);
        winshim::testing::clearFailures();
        std::filesystem::remove_all(root_);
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
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) ::_exit(winshim::testing::setServiceState(name, state, 0) ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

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

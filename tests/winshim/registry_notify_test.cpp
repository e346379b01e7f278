// Events and the registry's change notifications: what signals a notification and what does
// not, from this process and another, and the Qt event loop's wait for the event.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/eventnotifier.h"
#include "winshim/lasterror.h"
#include "winshim/registry.h"
#include "winshim/synch.h"
#include "winshim/testing.h"

namespace {

// An upper limit for signals that must come. Signals that must not come are checked with a zero
// wait after awaitWatcherPast, so they cost no such delay.
constexpr DWORD kWaitMs = 10000;

// Creates Watched with a Child below it, and Other beside it, so that a change can be made in the
// key, in its subtree or outside both.
class RegistryNotify : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", root_.path().c_str(), 1);
        for (const wchar_t* path : {L"Software\\Watched\\Child", L"Software\\Other"}) {
            HKEY made = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(made);
        }
    }
    void TearDown() override {
        // Runs after each test, so each key opened must be closed, including those whose tree has
        // since been deleted.
        EXPECT_EQ(winshim::testing::openRegistryHandles(), 0) << "a test left a key open";
        ::unsetenv("WINSHIM_ROOT");
    }

    static HKEY open(const wchar_t* path, REGSAM access = KEY_NOTIFY | KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    // Opens and closes its own handle, so the write does not go through the handle that carries
    // the notification. It returns void because ASSERT_EQ cannot be used in a function that
    // returns a value.
    static void setDword(const wchar_t* path, const wchar_t* name, DWORD value) {
        HKEY key = open(path);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // A change the watcher must see: once the event of a notification on another key is
    // signalled, every write before it has been looked at.
    static void awaitWatcherPast() {
        HKEY other = open(L"Software\\Other");
        HANDLE marker = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(RegNotifyChangeKeyValue(other, FALSE, REG_NOTIFY_CHANGE_LAST_SET, marker, TRUE), ERROR_SUCCESS);
        // Writing an unchanged value signals nothing, so the counter makes each marker write a
        // real change, across tests as well.
        static DWORD n = 0;
        setDword(L"Software\\Other", L"marker", ++n);
        // Returning from this wait proves that earlier writes have been looked at. A check that an
        // event stayed quiet then needs no guessed sleep.
        EXPECT_EQ(WaitForSingleObject(marker, kWaitMs), WAIT_OBJECT_0);
        RegCloseKey(other);
        CloseHandle(marker);
    }

    tkxtest::TempDir root_;
};

// An automatic event is reset by the wait that takes it; a manual one stays signalled until
// ResetEvent.
TEST(Events, ManualAndAutoResetAsAWaitTakesThem) {
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(automatic && manual);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "made signalled";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "the wait reset it";
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0) << "stays signalled";
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(automatic));
    // Setting a signalled event again adds nothing: of the two waits below, only the first
    // succeeds.
    ASSERT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "signalled is signalled, not counted";

    tkxtest::expectPinned({
        TKX_PIN(WAIT_OBJECT_0, 0x00000000),
        TKX_PIN(WAIT_TIMEOUT, 0x00000102),
        TKX_PIN(WAIT_FAILED, 0xFFFFFFFF),
        TKX_PIN(INFINITE, 0xFFFFFFFF),
    });
    // Only unnamed events are offered; a name is refused outright rather than ignored.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(automatic);
    CloseHandle(manual);
    // The handle was closed just above, so the wait fails at once instead of timing out.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(nullptr));
}

// Each case registers a fresh one-time notification on Watched, makes one change, and checks
// whether the event was set.
TEST_F(RegistryNotify, WhatSignalsANotificationAndWhatDoesNot) {
    struct Case {
        const char* what;
        BOOL subtree;
        DWORD filter;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)();
        bool told;
    };
    // The order matters. The value v goes from 0 to 1 to 2, so the later case that writes 2 again
    // changes nothing. The deletion has to be last, since the cases before it need the key.
    const Case cases[] = {
        {"a value set", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [] { setDword(L"Software\\Watched", L"v", 1); }, true},
        {"a value set, names watched", FALSE, REG_NOTIFY_CHANGE_NAME, [] { setDword(L"Software\\Watched", L"v", 2); },
         false},
        {"a sub key added", FALSE, REG_NOTIFY_CHANGE_NAME,
         [] {
             HKEY made = nullptr;
             RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Watched\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &made, nullptr);
             RegCloseKey(made);
         },
         true},
        {"a value below, the key alone watched", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
         [] { setDword(L"Software\\Watched\\Child", L"v", 3); }, false},
        {"a value below, the subtree watched", TRUE, REG_NOTIFY_CHANGE_LAST_SET,
         [] { setDword(L"Software\\Watched\\Child", L"v", 4); }, true},
        {"another key", TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME,
         [] { setDword(L"Software\\Other", L"v", 5); }, false},
        {"the same value again", FALSE, REG_NOTIFY_CHANGE_LAST_SET, [] { setDword(L"Software\\Watched", L"v", 2); },
         false},
        {"the key deleted", FALSE, REG_NOTIFY_CHANGE_LAST_SET,
         [] { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Watched"); }, true},
    };
    // Gives v a starting value, so the first case's write of 1 is a change to an existing value.
    setDword(L"Software\\Watched", L"v", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key = open(L"Software\\Watched");
        // An auto-reset event: the successful wait below takes the signal, so the zero wait at the
        // end of the loop shows that no second one came.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(RegNotifyChangeKeyValue(key, c.subtree, c.filter, event, TRUE), ERROR_SUCCESS);
        c.change();
        if (c.told) {
            EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);
            // The notification is over: the next change is not told.
            setDword(L"Software\\Other", L"after", 1);
        }
        // Needed for the cases that expect silence. Without it the event could look quiet only
        // because the change had not been examined yet.
        awaitWatcherPast();
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        RegCloseKey(key);
        CloseHandle(event);
    }
}

TEST_F(RegistryNotify, AnotherProcessesWriteAndTheKeysClosingSignalToo) {
    HKEY key = open(L"Software\\Watched");
    // A manual-reset event stays signalled after a wait, hence the ResetEvent before the second
    // half of the test.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    // The child opens the key for itself and leaves through _exit, so it runs neither the
    // fixture's handle check nor the rest of the tests.
    const pid_t child = ::fork();
    if (child == 0) {
        HKEY own = nullptr;
        DWORD value = 7;
        const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Watched", 0, KEY_SET_VALUE, &own) == 0 &&
                        RegSetValueExW(own, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);

    ASSERT_TRUE(ResetEvent(event));
    // A notification is told once, so it has to be requested again before the close can signal it.
    ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    RegCloseKey(key);
    // The wait time is zero, so the signal must already be set when RegCloseKey returns.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "closing the key ends its notification";
    CloseHandle(event);
}

TEST_F(RegistryNotify, RefusedRequests) {
    // KEY_QUERY_VALUE does not include KEY_NOTIFY, the right that watching a key requires.
    HKEY readOnly = open(L"Software\\Watched", KEY_QUERY_VALUE);
    HKEY key = open(L"Software\\Watched");
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(RegNotifyChangeKeyValue(readOnly, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0, event, TRUE), ERROR_INVALID_PARAMETER);
    // A filter must name at least one kind of change and hold no unknown bits: 0 fails the first
    // rule and 0x40 the second.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0x40, event, TRUE), ERROR_INVALID_PARAMETER);
    // A registry key handle is valid in itself, but it is not an event.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, key, TRUE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegNotifyChangeKeyValue(nullptr, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_INVALID_HANDLE);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Watched");
    // The handle outlives its key: it can still be closed, but requests on it report
    // ERROR_KEY_DELETED.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_KEY_DELETED);
    RegCloseKey(readOnly);
    RegCloseKey(key);
    CloseHandle(event);
}

TEST_F(RegistryNotify, TheEventLoopIsWokenBySignalsAndNothingElse) {
    // QCoreApplication keeps using argc and argv, so these must live as long as app does.
    char name[] = "registry_notify_test";
    char* argv[] = {name, nullptr};
    int argc = 1;
    QCoreApplication app(argc, argv);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HKEY key = open(L"Software\\Watched");
    int activations = 0;
    {
        // The inner block destroys the notifier before the event it waits on is closed.
        QWinEventNotifier notifier(event);
        EXPECT_TRUE(notifier.isEnabled());
        QObject::connect(&notifier, &QWinEventNotifier::activated, [&](HANDLE h) {
            EXPECT_EQ(h, event);
            ++activations;
        });
        ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
        setDword(L"Software\\Watched", L"v", 9);
        QElapsedTimer waited;
        waited.start();
        // The activation is delivered only while the event loop runs, so events are processed in
        // slices of up to 100 ms until it arrives or the limit passes.
        while (activations == 0 && waited.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(activations, 1);
        // The event resets itself when a wait takes it. A time-out here means the notifier's own
        // wait used up the signal, so the loop is not woken twice by it.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the notifier took the signal";

        // A change no one asked about wakes nothing.
        setDword(L"Software\\Watched", L"v", 10);
        // The notification registered above has been used up. Once the watcher is past this write,
        // one round of the event loop is enough to show that nothing was activated.
        awaitWatcherPast();
        QCoreApplication::processEvents();
        EXPECT_EQ(activations, 1);

        notifier.setEnabled(false);
        // With the notifier disabled nobody waits on the event, so it stays signalled and is
        // delivered after setEnabled(true), bringing the count from 1 to 2.
        SetEvent(event);
        QCoreApplication::processEvents();
        EXPECT_EQ(activations, 1);
        notifier.setEnabled(true);
        waited.restart();
        while (activations == 1 && waited.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_EQ(activations, 2) << "a signal while disabled is told once enabled";
    }
    RegCloseKey(key);
    CloseHandle(event);
}

}  // namespace

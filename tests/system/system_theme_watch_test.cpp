// The system's look followed without a timer: the watch tells each change of the choice once,
// nothing for writes that leave the choice as it was, and finds the Personalize key when it is
// made after the watch began.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "CoreTestEnvironment.h"
#include "system/SystemThemeWatch.h"
#include "testsupport/SpinUntil.h"
#include "winshim/eventnotifier.h"
#include "winshim/registry.h"
#include "winshim/testing.h"

namespace {

using namespace std::chrono_literals;

const std::wstring kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void setValue(const wchar_t* name, DWORD value) {
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, kPersonalize, name, winshim::registry::Value::dword(value));
}

TEST(SystemThemeWatchTest, TellsEachChangeOfTheChoiceOnceAndNothingElse) {
    coretest::resetState();  // no Personalize key yet
    SystemThemeWatch watch;
    QSignalSpy told(&watch, &SystemThemeWatch::darkChanged);
    EXPECT_FALSE(watch.dark());

    setValue(L"AppsUseLightTheme", 0);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return told.count() == 1; }, 10s)) << "the key made with a dark choice";
    EXPECT_TRUE(told.at(0).at(0).toBool());
    EXPECT_TRUE(watch.dark());

    // Another value of the key, and the same choice again: the watch wakes, the choice stays,
    // nothing is told.
    auto* notifier = watch.findChild<QWinEventNotifier*>();
    ASSERT_NE(notifier, nullptr);
    QSignalSpy woken(notifier, &QWinEventNotifier::activated);
    setValue(L"ColorPrevalence", 1);
    setValue(L"AppsUseLightTheme", 0);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return woken.count() >= 1; }, 10s)) << "the write of another value";
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(told.count(), 1);

    setValue(L"AppsUseLightTheme", 1);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return told.count() >= 2; }, 10s));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(told.count(), 2);
    EXPECT_FALSE(told.at(1).at(0).toBool());
    EXPECT_FALSE(watch.dark());

    // The key gone and made again.
    coretest::resetState();
    setValue(L"AppsUseLightTheme", 0);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return told.count() == 3; }, 10s));
    EXPECT_TRUE(watch.dark());
}

}  // namespace

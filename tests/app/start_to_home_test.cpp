// TalvexVPN's whole run in-process, as `main` runs it (start-up, the application object, the QML
// engine, the event loop), against the simulators: a first start shows the sign-in page, the
// demo account signs in on it, the home page follows, and the locations page lists the
// service's locations. Items are found by their objectName, as a user would find them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <functional>

#include "ApplicationHarness.h"
#include "app/TalvexProgram.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;

namespace {

bool shown(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0.01) return false;
    return true;
}

// The first shown item below `item` whose objectName `matches`.
QQuickItem* findShown(QQuickItem* item, const std::function<bool(const QString&)>& matches) {
    if (!item) return nullptr;
    if (matches(item->objectName()) && shown(item)) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findShown(child, matches)) return found;
    return nullptr;
}

class Window {
 public:
    explicit Window(QQuickWindow* window) : window(window) {}

    QQuickItem* find(const QString& name) const {
        return window ? findShown(window->contentItem(), [&name](const QString& n) { return n == name; }) : nullptr;
    }
    bool waitFor(const QString& name, std::chrono::milliseconds timeout = 30s) const {
        return tkxtest::spinUntil([&] { return find(name) != nullptr; }, timeout);
    }
    // The page on top of the stack, once no transition runs.
    QString page() const {
        QQuickItem* stack = find(QStringLiteral("stackView"));
        if (!stack || stack->property("busy").toBool()) return {};
        auto* current = stack->property("currentItem").value<QQuickItem*>();
        return current ? current->objectName() : QString();
    }
    bool click(const QString& name) const {
        QQuickItem* item = find(name);
        if (!item) return false;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    bool type(const QString& name, const QString& text) const {
        QQuickItem* field = find(name);
        if (!field) return false;
        field->forceActiveFocus();
        field->setProperty("text", text);
        return field->property("text").toString() == text;
    }

 private:
    QPointer<QQuickWindow> window;
};

// What a user does from the first window on; runs inside the program's event loop.
void signInAndBrowse(QQuickWindow* shownWindow) {
    const Window window(shownWindow);
    auto& web = apptest::webSim();
    ASSERT_TRUE(window.waitFor(QStringLiteral("loginButton"))) << apptest::logText();

    ASSERT_TRUE(window.type(QStringLiteral("loginEmailField"), QString::fromStdString(web.demoEmail)));
    ASSERT_TRUE(window.type(QStringLiteral("loginPasswordField"), QString::fromStdString(web.demoPassword)));
    ASSERT_TRUE(window.click(QStringLiteral("loginButton")));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return window.page() == "HomeForm"; }, 60s)) << apptest::logText();
    ASSERT_TRUE(window.waitFor(QStringLiteral("connectSwitch")));
    EXPECT_TRUE(tkxtest::spinUntil([] { return apptest::logText().find("Tkx: User is logged!") != std::string::npos; }))
        << apptest::logText();
    // The location chosen for the account is named on the home page once the account loaded.
    ASSERT_TRUE(window.waitFor(QStringLiteral("locationButton")));

    ASSERT_TRUE(window.click(QStringLiteral("locationButton")));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return window.page() == "LocationsForm"; }, 20s));
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] {
            return findShown(shownWindow->contentItem(), [](const QString& n) { return n.startsWith("location_"); });
        },
        20s))
        << "the service's locations are listed";
    ASSERT_TRUE(window.click(QStringLiteral("locationsBackButton")));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return window.page() == "HomeForm"; }, 20s));
}

TEST(StartToHome, AFirstStartSignsInOnThePageAndReachesHome) {
    TKXApplicationSetup setup;
    apptest::prepareRun("tkx-start-to-home-", setup);
    bool driven = false;
    setup.mainWindowShown = [&driven](QQuickWindow* window) {
        QPointer<QQuickWindow> guarded(window);
        QTimer::singleShot(0, window, [&driven, guarded] {
            signInAndBrowse(guarded);
            driven = true;
            QCoreApplication::quit();
        });
    };
    char name[] = "TalvexVPN";
    char* argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_EQ(runTalvexVpn(argc, argv, setup), 0) << apptest::logText();
    EXPECT_TRUE(driven) << "the main window was never shown";
    apptest::endRun();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

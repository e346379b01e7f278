// The tray icon through the emulated shell: the icon record, clicks, the popup menu and
// its choices, a restarted shell, and toasts whose activation is reported once each.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPixmap>
#include <QThread>

#include <thread>

#include "AppTestEnvironment.h"
#include "desktop/TrayIcon.h"
#include "startup/StartUp.h"
#include "testsupport/SpinUntil.h"
#include "winshim/support/icons_qt.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"
#include "winshim/testing/toast.h"
#include "winshim/testing/tray.h"

using namespace std::chrono_literals;

namespace {

const QString kConnected = QStringLiteral(":/Resources/icon-connected-win.svg");
const QString kDisconnected = QStringLiteral(":/Resources/icon-disconnected-win.svg");

class Tray : public ::testing::Test {
 protected:
    void SetUp() override {
        startup::initResources();
        winshim::testing::resetTray();
        winshim::testing::resetToasts();
        winshim::testing::clearFailures();
        apptest::takeWarnings();
    }

    winshim::testing::TrayIconRecord icon() const {
        const auto icons = winshim::testing::trayIcons();
        EXPECT_EQ(icons.size(), 1u);
        return icons.empty() ? winshim::testing::TrayIconRecord() : icons.front();
    }

    // Posts the click as the shell does and delivers it.
    static void click(UINT mouse) {
        ASSERT_TRUE(winshim::testing::clickTrayIcon(mouse));
        tkxtest::deliverPostedEvents();
    }

    static QImage rendering(const QString& path) {
        QPixmap pixmap;
        pixmap.load(path);
        return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(Tray, AddsTheIconWithTheApplicationsNameAndSetsUpToasts) {
    {
        TrayIcon tray;
        const auto record = icon();
        EXPECT_EQ(record.id, 1001u);
        EXPECT_EQ(record.flags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
        EXPECT_EQ(record.callbackMessage, UINT(WM_USER + 1));
        EXPECT_EQ(record.tip, L"Talvex VPN");
        EXPECT_TRUE(record.defaultIcon);
        EXPECT_EQ(winshim::testing::toastCalls(),
                  (std::vector<std::string>{"isCompatible", "setAppName", "setAppUserModelId", "initialize"}));
        EXPECT_EQ(WinToastLib::WinToast::instance()->appUserModelId(), L"Talvex VPN");
        EXPECT_TRUE(apptest::takeWarnings().isEmpty());
        EXPECT_EQ(winshim::testing::liveWindows(), 1);
    }
    EXPECT_TRUE(winshim::testing::trayIcons().empty()) << "the hidden window's end takes the icon away";
    EXPECT_EQ(winshim::testing::liveWindows(), 0);
}

TEST_F(Tray, ALongApplicationNameIsCutForTheTip) {
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QString(200, QChar('n')));
    {
        TrayIcon tray;
        EXPECT_EQ(icon().tip, std::wstring(127, L'n'));
    }
    QCoreApplication::setApplicationName(name);
}

// Sees the window messages that no filter installed after it has taken.
struct MessageSpy : QAbstractNativeEventFilter {
    int seen = 0;
    bool nativeEventFilter(const QByteArray& type, void*, long*) override {
        seen += type == "windows_generic_MSG";
        return false;
    }
};

TEST_F(Tray, ClicksOpenTheMenuOrBringTheWindowForward) {
    // Installed first, so asked last: the tray's own filter takes its window's messages.
    MessageSpy spy;
    QCoreApplication::instance()->installNativeEventFilter(&spy);
    int raised = 0;
    TrayIcon tray(nullptr, [&] { ++raised; });
    tray.addMenuAction("Connect", [] {});
    tray.addMenuAction("Open", [] {});
    tray.addMenuAction("Close", [] {});
    winshim::testing::setCursorPos(300, 400);

    // A single left click and a press of the right button do nothing.
    click(WM_LBUTTONUP);
    click(WM_RBUTTONDOWN);
    EXPECT_FALSE(winshim::testing::trackedMenu().open);
    EXPECT_EQ(raised, 0);

    click(WM_RBUTTONUP);
    const auto menu = winshim::testing::trackedMenu();
    EXPECT_TRUE(menu.open);
    EXPECT_EQ(menu.items, (std::vector<std::wstring>{L"Connect", L"Open", L"Close"}));
    EXPECT_EQ(menu.ids, (std::vector<UINT>{0, 1, 2}));
    EXPECT_EQ(menu.flags, UINT(TPM_BOTTOMALIGN));
    EXPECT_EQ(menu.x, 300);
    EXPECT_EQ(menu.y, 400);
    EXPECT_EQ(winshim::testing::foregroundWindow(), menu.owner);

    // A right click that ended without a choice leaves no menu behind at the next one.
    winshim::testing::dismissMenu();
    click(WM_RBUTTONUP);
    EXPECT_EQ(winshim::testing::liveMenus(), 1);

    click(WM_LBUTTONDBLCLK);
    EXPECT_EQ(raised, 1);
    QCoreApplication::instance()->removeNativeEventFilter(&spy);
    EXPECT_EQ(spy.seen, 0) << "posted messages are handled by the tray's native event filter";
}

TEST_F(Tray, AChoiceRunsThatEntryOnceAndClosesTheMenu) {
    TrayIcon tray;
    std::vector<std::string> ran;
    tray.addMenuAction("Connect", [&] { ran.push_back("connect"); });
    // An entry whose action rebuilds the menu, as a change of the connection state does.
    tray.addMenuAction("Rebuild", [&] {
        ran.push_back("rebuild");
        tray.clearMenu();
        tray.addMenuAction("Disconnect", [&] { ran.push_back("disconnect"); });
    });

    click(WM_RBUTTONUP);
    ASSERT_TRUE(winshim::testing::chooseMenuItem(0));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"connect"});
    EXPECT_EQ(winshim::testing::liveMenus(), 0);

    click(WM_RBUTTONUP);
    ASSERT_TRUE(winshim::testing::chooseMenuItem(1));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"connect", "rebuild"}));

    // A choice from a menu whose list has changed meanwhile names no entry now.
    ASSERT_TRUE(winshim::testing::postMenuCommand(1));
    ASSERT_TRUE(winshim::testing::postMenuCommand(0x7fff));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(ran, (std::vector<std::string>{"connect", "rebuild"}));
    EXPECT_EQ(winshim::testing::liveMenus(), 0);
}

// The user chose from the menu, and before the choice arrives the list is made anew (the
// connection moved on: "Connect" became "Disconnect" at the same place). The choice names the
// entry the user saw, which is gone: nothing runs, least of all the entry now at its place.
TEST_F(Tray, AChoiceThatArrivesAfterTheListWasMadeAnewRunsNothing) {
    TrayIcon tray;
    std::vector<std::string> ran;
    tray.addMenuAction("Connect", [&] { ran.push_back("connect"); });
    tray.addMenuAction("Open", [&] { ran.push_back("open"); });

    click(WM_RBUTTONUP);
    ASSERT_TRUE(winshim::testing::chooseMenuItem(0));
    tray.clearMenu();
    tray.addMenuAction("Disconnect", [&] { ran.push_back("disconnect"); });
    tray.addMenuAction("Open", [&] { ran.push_back("open"); });
    tkxtest::deliverPostedEvents();
    EXPECT_TRUE(ran.empty()) << ran.front();

    // The new list's entries answer their own choices.
    click(WM_RBUTTONUP);
    EXPECT_EQ(winshim::testing::trackedMenu().items, (std::vector<std::wstring>{L"Disconnect", L"Open"}));
    ASSERT_TRUE(winshim::testing::chooseMenuItem(0));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(ran, std::vector<std::string>{"disconnect"});
}

TEST_F(Tray, TheIconShowsThePictureAndComesBackAfterTheShellRestarts) {
    TrayIcon tray;
    tray.addMenuAction("Open", [] {});

    // Before any picture was set, the system's default icon comes back.
    winshim::testing::restartShell();
    tkxtest::deliverPostedEvents();
    EXPECT_TRUE(icon().defaultIcon);

    const int iconsBefore = winshim::testing::liveIcons();
    tray.setIcon(kConnected);
    EXPECT_EQ(winshim::icons::toQImage(icon().image), rendering(kConnected));
    tray.setIcon(kDisconnected);
    EXPECT_EQ(winshim::icons::toQImage(icon().image), rendering(kDisconnected));
    EXPECT_EQ(winshim::testing::liveIcons(), iconsBefore) << "each handle is destroyed after the call";

    winshim::testing::restartShell();
    EXPECT_TRUE(winshim::testing::trayIcons().empty());
    tkxtest::deliverPostedEvents();
    const auto back = icon();
    EXPECT_EQ(winshim::icons::toQImage(back.image), rendering(kDisconnected));
    EXPECT_EQ(back.tip, L"Talvex VPN");
    EXPECT_EQ(winshim::testing::liveIcons(), iconsBefore);
    click(WM_RBUTTONUP);
    EXPECT_EQ(winshim::testing::trackedMenu().items, std::vector<std::wstring>{L"Open"});
}

TEST_F(Tray, EachToastReportsItsActivationOnce) {
    TrayIcon tray;
    int clicked = 0;
    QObject::connect(&tray, &TrayIcon::messageClicked, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++clicked;
    });
    tray.showMessage("First", "one", QIcon());
    tray.showMessage("Second", "two", QIcon());
    const auto toasts = winshim::testing::toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[1].type, WinToastLib::WinToastTemplate::ImageAndText02);
    EXPECT_EQ(toasts[1].imagePath, (QCoreApplication::applicationDirPath() + "/logo.png").toStdWString());
    EXPECT_EQ(toasts[1].crop, WinToastLib::WinToastTemplate::Square);
    EXPECT_EQ(toasts[1].lines, (std::vector<std::wstring>{L"Second", L"two"}));

    // An action button or a dismissal does nothing.
    EXPECT_TRUE(winshim::testing::activateToast(toasts[0].id, 0));
    EXPECT_TRUE(winshim::testing::dismissToast(toasts[1].id));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(clicked, 0);

    tray.showMessage("Third", "three", QIcon());
    tray.showMessage("Fourth", "four", QIcon());
    const auto later = winshim::testing::toasts();
    // The surface reports on a thread of its own: the signal still arrives on the GUI thread.
    std::thread([&] { EXPECT_TRUE(winshim::testing::activateToast(later[2].id)); }).join();
    EXPECT_TRUE(winshim::testing::activateToast(later[3].id));
    EXPECT_FALSE(winshim::testing::activateToast(later[3].id)) << "a toast is activated once";
    EXPECT_TRUE(tkxtest::spinUntil([&] { return clicked == 2; }, 5s));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(clicked, 2);
}

TEST_F(Tray, WorksOnWithoutToastsWhenTheSystemRefusesThem) {
    winshim::testing::setToastSystem(false, false, false);
    {
        TrayIcon tray;
        EXPECT_EQ(apptest::takeWarnings(),
                  (QStringList{"Error, your system in not supported!", "Error, could not initialize Wintoast!"}));
        tray.showMessage("Title", "text", QIcon());
        EXPECT_EQ(apptest::takeWarnings(), QStringList{"Error: Could not launch your toast notification!"});
        EXPECT_TRUE(winshim::testing::toasts().empty());
        EXPECT_EQ(icon().id, 1001u) << "the icon itself is there all the same";
    }
    // Initialised, but the system does not show this toast.
    winshim::testing::setToastSystem(true, true, false);
    TrayIcon again;
    EXPECT_TRUE(apptest::takeWarnings().isEmpty());
    again.showMessage("Title", "text", QIcon());
    EXPECT_EQ(apptest::takeWarnings(), QStringList{"Error: Could not launch your toast notification!"});
}

}  // namespace

// The whole program by keyboard alone, in its window against the web-API simulator: a user
// signs in at the device limit and signs a device out, then on the home page connects, opens
// every entry of the drawer, the preferences' sub-pages, every dialog and the support chat,
// comes back from each by Esc, picks a location and connects. Nothing is clicked: every step
// is a key press. At every stop the keyboard is on a control the user can act on, and exactly
// one focus mark shows, round that control, inside the window, clear of the toolbar and of
// whatever clips it, through no text. The route runs in both palettes, its marked
// stops pictured. The preferences' hints are reached at the window's edges, in both languages
// and at the smallest, the default and the largest scale: each opens clear of its switch.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <map>

#include "PageHarness.h"
#include "RepositoryFixture.h"
#include "SampleData.h"
#include "TestApp.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "views/HomeView.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;
using tkxtest::WindowDriver;

// The item's outline in the window.
QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// A control a user acts on: a button, switch, row, box, slider, field, or an item made a Tab
// stop on purpose (a link, the connect switch).
bool actionable(const QQuickItem* item) {
    for (const char* type :
         {"QQuickAbstractButton", "QQuickComboBox", "QQuickSlider", "QQuickTextInput", "QQuickTextEdit"})
        if (item->inherits(type)) return true;
    return item->activeFocusOnTab();
}

// The item's name, or the nearest named parent's, for messages.
QString nameOf(const QQuickItem* item) {
    const QQuickItem* named = item;
    while (named && named->objectName().isEmpty()) named = named->parentItem();
    return QString("%1 (%2)").arg(item->metaObject()->className(), named ? named->objectName() : "?");
}

// In the light palette (false) or the dark one (true): a change of palette rebuilds lists, so
// the route runs in one throughout.
class KeyboardRouteTest : public repotest::RepositoryFixture, public ::testing::WithParamInterface<bool> {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        sim.reset();
        app.mainThread = loop->observe_on_run_loop();
        app.executer = executer;
        app.storedLogin = "";
        app.scriptedRepository->publishConfig(sampleConfig());
        AccountInfo account;
        account.paid = true;
        account.paid_till = 1893456000;
        account.refcode = "ref-7Q2K9X";
        app.scriptedRepository->publishAccount(account);
        installApplications({L"Archive Manager", L"Chat", L"Editor"});
        app.settingsRepository->setSplitTunnelMode(1);
        harness = std::make_unique<PageHarness>(app, folder.qpath() + "/flags",
                                                QStringList{"de", "nl", "lv", "fi", "ch", "us", "sg"});
        ASSERT_NE(harness->window(), nullptr);
        harness->setDarkPalette(GetParam());
    }
    void TearDown() override {
        harness.reset();
        RepositoryFixture::TearDown();
    }

    QQuickItem* focused() const { return harness->window()->activeFocusItem(); }
    // The name of the control with the keyboard: a settings switch's, not its inner "switch".
    QString focusedName() const {
        const QQuickItem* item = focused();
        if (item && item->objectName() == "switch" && item->parentItem() && item->parentItem()->parentItem())
            item = item->parentItem()->parentItem();
        return item ? item->objectName() : QString("<none>");
    }

    // One key, then the window at rest.
    bool key(Qt::Key k) {
        if (!harness->pressKey(k)) {
            ADD_FAILURE() << "the window lost the keyboard";
            return false;
        }
        return harness->waitUntilStill();
    }
    // Typed into whatever has the keyboard.
    void typeText(const QString& text) {
        for (const QChar c : text) ASSERT_TRUE(harness->sendKey(Qt::Key(0), Qt::NoModifier, QString(c)));
        ASSERT_TRUE(harness->waitUntilStill());
    }
    // Tab until the item named `name` has the keyboard, checking every stop on the way.
    bool tabTo(const QString& name, Qt::Key k = Qt::Key_Tab) {
        for (int i = 0; i < 40; ++i) {
            if (focusedName() == name) return true;
            if (!key(k)) return false;
            checkStop("on the way to " + name);
        }
        ADD_FAILURE() << "Tab never reached " << name.toStdString() << ", stuck at " << focusedName().toStdString();
        return false;
    }
    // The stops of the page from the one focused now round to it again; each checked.
    QStringList tabRound(const QString& where) {
        QStringList names;
        QQuickItem* start = focused();
        for (int i = 0; i < 40; ++i) {
            if (!key(Qt::Key_Tab)) return names;
            checkStop(where);
            if (focused() == start) return names;
            names << focusedName();
        }
        ADD_FAILURE() << where.toStdString()
                      << ": Tab never came back to where it started: " << names.join(", ").toStdString();
        return names;
    }

    // The keyboard is on a control the user can act on, and exactly one focus mark shows: round
    // that control, in the window, under no toolbar, inside whatever clips it, through no text.
    // A stop named for a picture is pictured in both palettes.
    void checkStop(const QString& where, const QString& picture = {}) {
        SCOPED_TRACE(where.toStdString());
        QQuickItem* item = focused();
        if (!item) {
            ADD_FAILURE() << "the keyboard is nowhere";
            return;
        }
        const QString name = nameOf(item);
        EXPECT_TRUE(actionable(item)) << "the keyboard is on " << name.toStdString() << ", nothing to act on";
        EXPECT_TRUE(WindowDriver::visibleOnScreen(item)) << name.toStdString() << " is hidden";
        std::vector<QQuickItem*> marks;
        WindowDriver::visit(harness->window()->contentItem(), [&](QQuickItem* i) {
            if (i->objectName() == "focusMark" && WindowDriver::visibleOnScreen(i)) marks.push_back(i);
        });
        if (marks.size() != 1) {
            ADD_FAILURE() << marks.size() << " marks shown with the keyboard on " << name.toStdString();
            return;
        }
        QQuickItem* mark = marks.front();
        const QRectF outer = sceneRect(mark);
        const qreal border = mark->property("border").value<QObject*>()->property("width").toReal();
        const QRectF inner = outer.adjusted(border, border, -border, -border);
        EXPECT_TRUE(outer.intersects(sceneRect(item))) << "the mark is not round " << name.toStdString();
        const QRectF window(0, 0, harness->window()->width(), harness->window()->height());
        const qreal slack = 0.5;
        EXPECT_TRUE(window.adjusted(-slack, -slack, slack, slack).contains(outer))
            << "the mark of " << name.toStdString() << " reaches past the window's edge";
        for (QQuickItem* up = mark->parentItem(); up; up = up->parentItem()) {
            if (!up->clip()) continue;
            EXPECT_TRUE(sceneRect(up).adjusted(-slack, -slack, slack, slack).contains(outer))
                << "the mark of " << name.toStdString() << " is cut by " << nameOf(up).toStdString();
        }
        // Not under the page's toolbar, unless the control is in it.
        if (QQuickItem* page = harness->currentPage()) {
            auto* header = page->property("header").value<QQuickItem*>();
            bool inHeader = false;
            for (QQuickItem* up = item; up; up = up->parentItem()) inHeader = inHeader || up == header;
            if (header && header->isVisible() && !inHeader && !isInPopup(item)) {
                EXPECT_FALSE(sceneRect(header).adjusted(slack, slack, -slack, -slack).intersects(outer))
                    << "the mark of " << name.toStdString() << " runs under the toolbar";
            }
        }
        // A text of the same layer (the page, or the popup the mark is in: a popup covers the
        // page) is either wholly inside the mark or clear of its line.
        WindowDriver::visit(harness->window()->contentItem(), [&](QQuickItem* text) {
            if (!text->inherits("QQuickText") || !WindowDriver::visibleOnScreen(text)) return;
            if (popupOf(text) != popupOf(mark)) return;
            if (text->property("text").toString().trimmed().isEmpty()) return;
            const QRectF drawn = text->mapRectToScene(text->boundingRect()).adjusted(slack, slack, -slack, -slack);
            if (drawn.intersects(outer) && !inner.contains(drawn))
                ADD_FAILURE() << "the mark of " << name.toStdString() << " runs through \""
                              << text->property("text").toString().left(30).toStdString() << "\"";
        });
        if (!picture.isEmpty()) harness->grab(QString("keys-%1-%2").arg(picture, GetParam() ? "dark" : "light"));
    }
    static const QQuickItem* popupOf(const QQuickItem* item) {
        for (const QQuickItem* up = item; up; up = up->parentItem())
            if (up->inherits("QQuickPopupItem")) return up;
        return nullptr;
    }
    static bool isInPopup(const QQuickItem* item) { return popupOf(item) != nullptr; }

    // Opens the drawer from the page's menu button and goes down to `row`.
    bool openDrawerAt(const QString& row) {
        if (!tabTo("menuBurger") || !key(Qt::Key_Return)) return false;
        if (!harness->waitUntilOpen("drawer")) {
            ADD_FAILURE() << "Enter on the menu button opened no drawer";
            return false;
        }
        checkStop("the drawer's first row");
        return tabTo(row, Qt::Key_Down);
    }
    // Esc: one level back, to the page named `page`, the keyboard on `control` again.
    bool escapeTo(const QString& page, const QString& control) {
        if (!key(Qt::Key_Escape)) return false;
        if (!harness->waitForPage(page) || !harness->waitUntilStill()) {
            ADD_FAILURE() << "Esc went to " << harness->currentPageName().toStdString() << ", not "
                          << page.toStdString();
            return false;
        }
        EXPECT_EQ(focusedName(), control) << "back on " << page.toStdString();
        checkStop("back on " + page);
        return true;
    }
    // Tab reaches every control named, in the order given, each marked.
    bool tabThrough(const QStringList& names) {
        for (const QString& name : names)
            if (!tabTo(name)) return false;
        return true;
    }
    // Enter on the link: the file dialog shows, and once it has the keyboard, its own Esc
    // cancels it (an Esc before that is the main window's).
    bool escapeFileDialog() {
        QPointer<QFileDialog> shown;
        bool escaped = false;
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!shown) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) shown = dialog;
                if (shown) shown->activateWindow();
                return;
            }
            if (QGuiApplication::focusWindow() != shown->windowHandle()) return;
            look.stop();
            escaped = true;
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        look.start();
        // Typed as a user types it: the dialog takes the keyboard from the window on its own.
        if (!harness->pressKey(Qt::Key_Shift)) return false;
        typeFast({Qt::Key_Return});
        return tkxtest::spinUntil([&] { return escaped && !shown; }, PageHarness::kPatience);
    }
    // Keys as the window system hands them over, one after the other with no turn of the event
    // loop between them (QTest's keyClick takes one after each key): a user faster than the
    // program.
    void typeFast(std::initializer_list<Qt::Key> keys) {
        for (const Qt::Key k : keys) {
            qt_handleKeyEvent(harness->window(), QEvent::KeyPress, k, Qt::NoModifier);
            qt_handleKeyEvent(harness->window(), QEvent::KeyRelease, k, Qt::NoModifier);
        }
    }
    // A file dialog on the screen.
    static bool fileDialogShown() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QFileDialog*>(w) && w->isVisible()) return true;
        return false;
    }

    TestApp app{rx::observe_on_event_loop()};
    tkxtest::TempDir folder;
    std::unique_ptr<PageHarness> harness;
};

TEST_P(KeyboardRouteTest, FromSignInToConnectedByKeysAlone) {
    // Sign-in at the device limit: the list of devices, one signed out after a question.
    const std::string email =
        "keys-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid()) + "@tkx.test";
    sim.control("account", {{"email", email},
                            {"password", "secret-1"},
                            {"paid_till", std::time(nullptr) + 86400},
                            {"device_limit", 1},
                            {"devices", {"f00dfeed01"}}});
    emit app.gotoLoginPage();
    ASSERT_NE(harness->waitFor("loginEmailField"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(tabTo("loginEmailField"));
    checkStop("the e-mail field", "sign-in-email");
    typeText(QString::fromStdString(email));
    ASSERT_TRUE(tabTo("loginPasswordField"));
    typeText("secret-1");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_NE(harness->waitFor("disconnect_f00dfeed01"), nullptr) << "no device list";
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(tabTo("profileLink"));
    checkStop("the profile link", "devices-link");
    ASSERT_TRUE(tabTo("disconnect_f00dfeed01"));
    checkStop("a device's Disconnect", "devices-disconnect");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    checkStop("the device question", "devices-dialog");
    ASSERT_TRUE(key(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("disconnectDeviceDialog"));
    EXPECT_EQ(focusedName(), "disconnect_f00dfeed01") << "the keyboard is not given back";
    checkStop("back from the device question");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("disconnectDeviceDialog"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return app.calls.value("loginSucceded") == 1; }, 20s));

    // The application's answer to a sign-in: the home page, the connect switch marked.
    emit app.hideBusy();
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    ASSERT_NE(harness->waitFor("subnetSplitSwitch"), nullptr);
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(focusedName(), "connectSwitch");
    checkStop("the home page", "home-connect");
    ASSERT_TRUE(key(Qt::Key_Space));
    EXPECT_EQ(app.vpn->count("userRequestedConnect"), 1) << "Space does not switch";
    const QStringList cycle = tabRound("the home page");
    for (const char* stop : {"menuBurger", "locationButton", "subnetSplitSwitch", "subscriptionButton"})
        EXPECT_TRUE(cycle.contains(stop)) << stop << " is not in the cycle: " << cycle.join(", ").toStdString();
    ASSERT_TRUE(tabTo("subscriptionButton"));
    // The route split's first-time hint, which a click anywhere puts away, goes with Esc too.
    harness->currentPage()->setProperty("showSubnetSplitTooltip", true);
    ASSERT_TRUE(key(Qt::Key_Escape));
    EXPECT_FALSE(harness->currentPage()->property("showSubnetSplitTooltip").toBool()) << "Esc leaves the hint up";
    EXPECT_EQ(focusedName(), "connectSwitch") << "Esc does not give the switch back";
    checkStop("Esc on the home page");

    // The drawer's links: a page each, or a link opened and the keyboard back on the menu button.
    ASSERT_TRUE(openDrawerAt("drawerFaq"));
    checkStop("the drawer's FAQ", "drawer");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilClosed("drawer"));
    EXPECT_EQ(app.openedLinks.value(0), app.faqUrl);
    EXPECT_EQ(focusedName(), "menuBurger") << "the drawer did not give the keyboard back";
    checkStop("back from the drawer");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("drawer"));
    ASSERT_TRUE(key(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("drawer"));
    EXPECT_EQ(focusedName(), "menuBurger");
    checkStop("the drawer closed by Esc");

    // Preferences, its two sub-pages, and back one level at a time.
    ASSERT_TRUE(openDrawerAt("drawerPreferences"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    ASSERT_TRUE(harness->waitUntilStill());
    checkStop("the preferences page");
    ASSERT_TRUE(tabThrough({"autoLaunchSwitch", "languageCombo", "scaleSlider", "splitTunnelRow"}));
    checkStop("the split-tunnel row", "preferences-split-tunnel-row");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    ASSERT_TRUE(harness->waitUntilStill());
    checkStop("the split-tunnel page");
    ASSERT_TRUE(tabThrough({"splitTunnelBackButton", "splitTunnelDescription"}));
    checkStop("the split-tunnel hint", "split-tunnel-hint");
    ASSERT_TRUE(tabThrough({"splitTunnelModeCombo", "allowedSearch", "allowedAddApp"}));
    // Esc straight after Enter, before the file dialog has the keyboard (both typed before the
    // program turns again): one level back, the dialog gone with its page, the keyboard on the
    // row that opened the page.
    ASSERT_TRUE(harness->pressKey(Qt::Key_Shift));  // the window has the keyboard
    typeFast({Qt::Key_Return, Qt::Key_Escape});
    EXPECT_FALSE(fileDialogShown()) << "the dialog opened inside the link's handler";
    ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return !fileDialogShown() && harness->window()->isActive(); }, 20s))
        << "the file dialog outlived its page";
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(focusedName(), "splitTunnelRow");
    checkStop("Esc before the file dialog");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("SplitTunnelSettingsPage"));
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(tabTo("allowedAddApp"));
    ASSERT_TRUE(escapeFileDialog()) << "Enter on the link opened no file dialog";
    ASSERT_TRUE(harness->pressKey(Qt::Key_Shift));  // the window has the keyboard again
    ASSERT_TRUE(tkxtest::spinUntil([this] { return focusedName() == "allowedAddApp"; }, 10s))
        << "after the file dialog the keyboard is on " << focusedName().toStdString();
    checkStop("back from the file dialog", "split-tunnel-add-app");
    ASSERT_TRUE(tabTo("allowedApp_0"));
    checkStop("an application's row", "split-tunnel-app");
    ASSERT_TRUE(escapeTo("PreferencesForm", "splitTunnelRow"));
    ASSERT_TRUE(tabTo("contentRestrictionsRow"));
    checkStop("the content-restriction row", "preferences-content-row");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("AdsTrackerMalvareSettings"));
    ASSERT_TRUE(harness->waitUntilStill());
    checkStop("the content-restriction page");
    ASSERT_TRUE(tabThrough({"contentBackButton", "blockAdsSwitch", "blockMalwareSwitch"}));
    ASSERT_TRUE(escapeTo("PreferencesForm", "contentRestrictionsRow"));
    ASSERT_TRUE(tabTo("checkForUpdates"));
    checkStop("the last stop of the preferences", "preferences-end");
    ASSERT_TRUE(escapeTo("HomeForm", "menuBurger"));

    // Refer a friend: the code is copied by Enter.
    ASSERT_TRUE(openDrawerAt("drawerReferral"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("RefferalCodesPage"));
    ASSERT_TRUE(tabTo("referralCodeArea"));
    checkStop("the referral code", "referral-code");
    // The account's code arrives from the repository, later than the page on a busy machine.
    ASSERT_TRUE(tkxtest::spinUntil(
        [this] { return harness->find("referralCode")->property("text").toString() == "ref-7Q2K9X"; }, 20s));
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ref-7Q2K9X");
    ASSERT_TRUE(tabTo("referralField"));
    checkStop("the referral field", "referral-field");
    ASSERT_TRUE(escapeTo("HomeForm", "menuBurger"));

    // Promo codes: the page is there to type a code, so it opens with the keyboard in the field
    // and a code typed at once is in it; then the button.
    ASSERT_TRUE(openDrawerAt("drawerPromo"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("PromoCodesPage"));
    EXPECT_EQ(focusedName(), "promoField") << "the promo page opened with the keyboard elsewhere";
    typeText("SPRING24");
    EXPECT_EQ(harness->find("promoField")->property("text").toString(), "SPRING24");
    checkStop("the promo field", "promo-field");
    ASSERT_TRUE(tabTo("promoApply"));
    ASSERT_TRUE(escapeTo("HomeForm", "menuBurger"));

    // The support chat: its question, the editor that Tab leaves without typing, the log upload.
    ASSERT_TRUE(openDrawerAt("drawerSupport"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("ChatPage"));
    ASSERT_TRUE(harness->waitUntilOpen("supportDialog")) << "no support question over the empty chat";
    checkStop("the support question", "chat-question");
    ASSERT_TRUE(key(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("supportDialog"));
    EXPECT_EQ(harness->currentPageName(), "ChatPage") << "Esc on the question left the chat";
    // The page is there to write: the question gives the keyboard back to the editor, which took
    // it as the page opened, and a message typed at once is in it.
    EXPECT_EQ(focusedName(), "chatEditor") << "the chat's keyboard is not in its editor";
    checkStop("the message editor", "chat-editor");
    typeText("Hello");
    EXPECT_EQ(harness->find("chatEditor")->property("text").toString(), "Hello");
    ASSERT_TRUE(key(Qt::Key_Tab));
    EXPECT_EQ(harness->find("chatEditor")->property("text").toString(), "Hello") << "Tab was typed";
    checkStop("after the editor");
    // The page's Tab round comes back to the editor, and Shift+Tab reaches it too.
    const QStringList chatRound = tabRound("the chat page");
    EXPECT_TRUE(chatRound.contains("chatEditor"))
        << "Tab never comes back to the editor: " << chatRound.join(", ").toStdString();
    ASSERT_TRUE(tabTo("sendLogsButton"));
    ASSERT_TRUE(tabTo("chatEditor", Qt::Key_Backtab));
    // Sent with the send button: the keyboard, and its mark, are on the editor for the next one.
    ASSERT_TRUE(tabTo("sendButton"));
    ASSERT_TRUE(key(Qt::Key_Return));
    // Once the conversation holds it: the page at rest, the busy overlay gone.
    ASSERT_TRUE(tkxtest::spinUntil(
        [this] {
            return harness->find("chatEditor")->property("text").toString().isEmpty() &&
                   !harness->find("chatBusyOverlay") && harness->find("chatRow_0");
        },
        20s));
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(focusedName(), "chatEditor") << "after a send the keyboard is nowhere to be seen";
    checkStop("after a send", "chat-after-send");
    ASSERT_TRUE(tabTo("sendLogsButton"));
    checkStop("the log upload", "chat-send-logs");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("sendLogsDialog"));
    checkStop("the log question", "chat-send-logs-dialog");
    ASSERT_TRUE(key(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("sendLogsDialog"));
    EXPECT_EQ(focusedName(), "sendLogsButton");
    checkStop("back from the log question");
    ASSERT_TRUE(escapeTo("HomeForm", "menuBurger"));

    // About: its links, the first one whole.
    ASSERT_TRUE(openDrawerAt("drawerAbout"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("AboutForm"));
    ASSERT_TRUE(tabTo("aboutDetailedInfo"));
    checkStop("the first link", "about-link");
    ASSERT_TRUE(tabThrough({"aboutMailTo", "aboutRefund"}));
    ASSERT_TRUE(escapeTo("HomeForm", "menuBurger"));

    // Log out while connected asks; Esc keeps the user signed in, the keyboard on the menu.
    app.disconnected = false;
    ASSERT_TRUE(openDrawerAt("drawerLogout"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitUntilOpen("logoutDialog"));
    checkStop("the sign-out question", "logout-dialog");
    ASSERT_TRUE(key(Qt::Key_Escape));
    ASSERT_TRUE(harness->waitUntilClosed("logoutDialog"));
    app.disconnected = true;
    EXPECT_EQ(focusedName(), "menuBurger");
    checkStop("back from the sign-out question");

    // A location: Tab and Down from the search reach the rows, Enter picks one.
    ASSERT_TRUE(tabTo("locationButton"));
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("LocationsForm"));
    ASSERT_TRUE(harness->waitUntilStill());
    ASSERT_TRUE(tabTo("locationSearchField"));
    checkStop("the location search", "locations-search");
    ASSERT_TRUE(key(Qt::Key_Tab));
    checkStop("the first location", "locations-row");
    EXPECT_EQ(focusedName(), "location_de");
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(focusedName(), "location_sg") << "Down goes on to the last row and stays there";
    checkStop("the last location", "locations-row-below");
    ASSERT_TRUE(key(Qt::Key_Up));
    checkStop("a location up again");
    ASSERT_TRUE(tabTo("locationSearchField", Qt::Key_Backtab));
    typeText("sing");
    ASSERT_TRUE(key(Qt::Key_Down));
    EXPECT_EQ(focusedName(), "location_sg");
    checkStop("the one location found", "locations-found");
    ASSERT_TRUE(key(Qt::Key_Return));
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    ASSERT_TRUE(tkxtest::spinUntil(
        [this] {
            auto* view = harness->currentPage()->findChild<HomeView*>("homeView");
            return view && view->locationCode() == "sg";
        },
        10s));
    ASSERT_TRUE(harness->waitUntilStill());
    EXPECT_EQ(focusedName(), "locationButton");
    checkStop("home with the location chosen");

    // And connect.
    ASSERT_TRUE(tabTo("connectSwitch"));
    ASSERT_TRUE(key(Qt::Key_Space));
    EXPECT_EQ(app.vpn->count("userRequestedConnect"), 2);
    checkStop("connecting");
}

// The preferences' switches with a hint, each reached with Tab where it comes into the window
// at its bottom edge (going down the page) and with Shift+Tab where it comes in at its top edge
// (going up), in English and Russian at the smallest, the default and the largest scale: the
// hint that opens for the keyboard lies within the window and clear of its switch's row (the
// caption, the switch) and of the focus mark, its shadow included; the switch's stop is checked
// as the route's stops are.
TEST_P(KeyboardRouteTest, EachPreferencesHintOpensClearOfItsSwitchAtTheWindowsEdges) {
    const QStringList hinted = {"killSwitchSwitch", "localNetworksSwitch", "betaSwitch"};
    const auto checkHint = [&](const QString& name, const QString& where) {
        SCOPED_TRACE(where.toStdString());
        QQuickItem* holder = harness->find(name);
        ASSERT_NE(holder, nullptr);
        QObject* tip = nullptr;
        ASSERT_TRUE(tkxtest::spinUntil(
            [&] {
                tip = holder->findChild<QObject*>("hintToolTip");
                return tip && tip->property("opened").toBool();
            },
            PageHarness::kPatience))
            << "no hint for the keyboard";
        ASSERT_TRUE(harness->waitUntilStill());
        QQuickItem* plate = tip->property("contentItem").value<QQuickItem*>()->parentItem();
        const QRectF open = sceneRect(plate);
        const QRectF cover = PageHarness::coverOf(tip);
        EXPECT_TRUE(QRectF(QPointF(), harness->window()->size()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(open))
            << "the hint reaches past the window";
        const QRectF row = sceneRect(holder);
        EXPECT_FALSE(cover.intersects(row))
            << "the hint lies " << cover.intersected(row).height() << " px over its own row";
        WindowDriver::visit(holder, [&](QQuickItem* mark) {
            if (mark->objectName() != "focusMark" || !WindowDriver::visibleOnScreen(mark)) return;
            EXPECT_FALSE(cover.intersects(sceneRect(mark))) << "the hint lies over the focus mark";
        });
        harness->grab(QString("keys-hint-%1-%2").arg(where, GetParam() ? "dark" : "light"));
    };
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    for (const char* locale : {"en_US", "ru_RU"}) {
        app.setLocale(locale);
        for (const double scale : {0.7, 0.8, 1.8}) {
            harness->setScale(scale);
            emit app.gotoPreferencesPage();
            ASSERT_TRUE(harness->waitForPage("PreferencesForm"));
            ASSERT_TRUE(harness->waitUntilStill());
            for (const Qt::Key k : {Qt::Key_Tab, Qt::Key_Backtab}) {
                const QString way =
                    QString("%1-%2-%3").arg(locale).arg(int(scale * 100 + 20)).arg(k == Qt::Key_Tab ? "down" : "up");
                QStringList reached, stops;
                // Down to the page's last stop, or up to its first: every switch on the way.
                const QString end = k == Qt::Key_Tab ? "checkForUpdates" : "autoLaunchSwitch";
                for (int i = 0; i < 40 && focusedName() != end; ++i) {
                    ASSERT_TRUE(key(k));
                    const QString name = focusedName();
                    stops << name;
                    if (!hinted.contains(name) || reached.contains(name)) continue;
                    reached << name;
                    checkStop(way + " " + name);
                    checkHint(name, way + "-" + name);
                }
                EXPECT_EQ(reached.size(), hinted.size())
                    << way.toStdString() << ", the stops: " << stops.join(", ").toStdString();
            }
            emit app.gotoMainPage();
            ASSERT_TRUE(harness->waitForPage("HomeForm"));
        }
    }
    harness->setScale(1.0);
    app.setLocale("en_US");
}

INSTANTIATE_TEST_SUITE_P(Palettes, KeyboardRouteTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace screenstest

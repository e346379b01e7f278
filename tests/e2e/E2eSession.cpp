/*
 * Drives the running program through its window as a user would, and reads back what the
 * simulators behind it report. The page helpers share the one driver from window(), wait for
 * animations and requests to finish before the next step, and return an assertion result that
 * tells what was shown instead. The firewall helpers build a browser's connections and have the
 * simulated filtering engine judge them, which needs the adapter that useOneEthernetAdapter() sets
 * up. The last part collects secrets into one table that lasts as long as the process, while the
 * session, the receiver and the tunnel files exist; secretsIn() then searches a text for them.
 */
#include "E2eSession.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <QDirIterator>
#include <QSettings>
#include <QUrlQuery>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "common/push_link_keys.h"
#include "program/AppPaths.h"
#include "pushbridge/FirebaseImpl.h"
#include "records/ConnectionPreset.h"
#include "records/ProtocolTables.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "vpn/IVpnController.h"
#include "vpn/control/VpnController.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace e2e {

namespace {

// One number ties four places together: the machine's set-up, the outside connections, the block
// monitor and tunnelLuid(), which takes an adapter with another index for the tunnel's.
constexpr DWORD kEthernetIndex = 12;
// Set while this file's globals are initialised, so sinceStart() also counts the program's own
// start-up. The steady clock keeps the figure right when the system time is changed.
const auto kStarted = std::chrono::steady_clock::now();

// The path only has to be the same wherever it is used: prepareMachine(), the connections judged
// here and the block monitor all get it from this function, so that they speak of one application.
std::string browserPath() { return apptest::daemon().root() + "/elsewhere/browser.exe"; }

winshim::testing::Connection outsideConnection(bool ipv6, std::uint16_t port, std::uint8_t protocol) {
    NET_LUID luid{};
    ConvertInterfaceIndexToLuid(kEthernetIndex, &luid);
    winshim::testing::Connection c;
    c.appPath = QString::fromStdString(browserPath()).toStdWString();
    c.localAddress = ipv6 ? "2001:db8::10" : "192.168.1.10";
    c.remoteAddress = ipv6 ? "2001:db8:1::1" : port == 53 ? "9.9.9.9" : "93.184.216.34";
    c.localPort = 50123;
    c.remotePort = port;
    c.protocol = protocol;
    c.localInterface = luid.Value;
    return c;
}

// The tunnel's adapter the daemon simulator added, if any.
std::optional<std::uint64_t> tunnelLuid() {
    const auto table = winshim::testing::adapterTable();
    if (!table) return std::nullopt;
    for (const auto& adapter : *table) {
        // Whatever is not the Ethernet adapter counts as the tunnel's, and the first one whose
        // index converts to a LUID is taken. A further adapter on the simulated machine would be
        // mistaken for the tunnel.
        if (adapter.index == kEthernetIndex) continue;
        NET_LUID luid{};
        if (ConvertInterfaceIndexToLuid(adapter.index, &luid) == ERROR_SUCCESS) return luid.Value;
    }
    return std::nullopt;
}

// Adds its line to `explain` and leaves what is there, so that one string gathers the reasons of
// several verdicts in the order they were asked for.
bool blocked(const GUID& layer, const winshim::testing::Connection& c, std::string& explain, const char* what) {
    const auto v = winshim::testing::classify(layer, c);
    explain += std::string(what) + ": " + winshim::testing::layerName(layer) + " -> " +
               (v.action == FWP_ACTION_BLOCK ? "BLOCK" : "PERMIT") + " (" + v.explain + ")\n";
    return v.action == FWP_ACTION_BLOCK;
}

}  // namespace

namespace {

// How long the daemon simulator's tunnels take to come up, and how long while held.
constexpr int kTunnelStartMs = 1500;
// An hour, far beyond the waits in this file (60 s at most), so a held attempt stays under way
// until it is released.
constexpr int kHeldTunnelStartMs = 3600 * 1000;

// Both durations change together, so that a hold works for a tunnel that is up by its handshake as
// well as for one that is up once connected.
void setTunnelStartMs(int ms) { apptest::daemon().post("/state", {{"connect_ms", ms}, {"handshake_ms", ms}}); }

}  // namespace

// The simulator starts with the same start time that AttemptHold::release() puts back, so a
// finished hold leaves it as it was launched. A value changed in only one of the two places would
// make tests depend on their order.
std::vector<std::string> daemonArguments() {
    const std::string startMs = std::to_string(kTunnelStartMs);
    return {"--firewall-programs", tkxtest::appDir(), "--connect-ms",    startMs,
            "--handshake-ms",      startMs,           "--disconnect-ms", "200"};
}

// The start time is one setting for the whole simulator: of two holds that overlap, the first one
// released lifts both.
AttemptHold::AttemptHold() { setTunnelStartMs(kHeldTunnelStartMs); }

// A test that returns early on a failed assertion still gives the next test tunnels that come up
// in the usual time.
AttemptHold::~AttemptHold() { release(); }

void AttemptHold::release() {
    // After an explicit release the destructor posts nothing more, so it cannot cut short another
    // hold begun in the meantime.
    if (released) return;
    released = true;
    setTunnelStartMs(kTunnelStartMs);
}

// The driver is made at the first call and kept, bound to the main window of that moment. The
// first call therefore has to come after the program's window exists.
tkxtest::WindowDriver& window() {
    static tkxtest::WindowDriver driver(apptest::mainWindow(), QStringLiteral(TKX_E2E_PICTURES_DIR));
    return driver;
}

::testing::AssertionResult look(const QString& name) {
    // Other helpers call look() just before they fail, only for the picture, and drop its result:
    // their own message tells what went wrong.
    const QImage picture = window().grab(name);
    if (tkxtest::WindowDriver::isBlank(picture))
        return ::testing::AssertionFailure()
               << "nothing drawn on " << name.toStdString() << " (" << picture.width() << "x" << picture.height()
               << (window().window() ? "" : ", no window") << ", visible " << window().window()->isVisible()
               << ", exposed " << window().window()->isExposed() << ", " << window().window()->width() << "x"
               << window().window()->height() << ", " << qPrintable(QQuickWindow::sceneGraphBackend()) << ")";
    return ::testing::AssertionSuccess();
}

// Has to run before connections are judged or watched, since those look up the LUID of this
// adapter index. The tests' entry calls it right before it runs them.
void useOneEthernetAdapter() { e2e::prepareMachine(kEthernetIndex, browserPath()); }

::testing::AssertionResult signInThroughPage() {
    auto& w = window();
    // Nothing here leads to the sign-in page: the caller has to be on it or on the way there, and
    // the 30 s cover a program that is still starting or signing out.
    if (!w.waitFor("loginEmailField", 30s)) return ::testing::AssertionFailure() << "no sign-in page";
    auto& sim = apptest::webSim();
    if (!w.type("loginEmailField", QString::fromStdString(sim.demoEmail)) ||
        !w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)))
        return ::testing::AssertionFailure() << "the sign-in fields take no text";
    if (!w.click("loginButton")) return ::testing::AssertionFailure() << "no sign-in button";
    // Discovery may have to wait out resolvers that fail before the sign-in goes out.
    if (!w.waitForPage("HomeForm", 60s))
        return ::testing::AssertionFailure()
               << "no home page after the sign-in; shown: " << w.currentPageName().toStdString() << "\n"
               << apptest::logText();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ensureSignedIn() {
    // Three cases, the cheapest first: the home page already shows; the user is signed in but on
    // another page, which needs only a change of page; otherwise the whole sign-in through the
    // page.
    if (window().currentPageName() == "HomeForm") return ::testing::AssertionSuccess();
    if (apptest::application().isLogged()) {
        // Emits the application's own signal in place of a click, which works from whichever page
        // an earlier test left behind. If the home page does not come in time, the sign-in below
        // is tried and reports what is shown.
        emit apptest::application().gotoMainPage();
        if (window().waitForPage("HomeForm")) return ::testing::AssertionSuccess();
    }
    return signInThroughPage();
}

bool waitForDrawerOpen() {
    // A drawer is a popup, which is a QObject but no QQuickItem, so it is looked up among the
    // window's object children. If there is none, the wait runs out its 5 s and the result is
    // false.
    QObject* drawer = window().window()->findChild<QObject*>(QStringLiteral("drawer"));
    return tkxtest::spinUntil(
        [&] { return drawer && drawer->property("opened").toBool() && drawer->property("position").toReal() >= 1.0; },
        5s);
}

namespace {

// The drawer's row `row` once it has stopped moving: its list lays out and may scroll its rows
// while the drawer settles, and a click aimed at a row that moves lands on its neighbour.
QQuickItem* drawerRowAtRest(const QString& row) {
    QQuickItem* item = nullptr;
    QPointF last(-1, -1);
    int sameInARow = 0;
    tkxtest::spinUntil(
        [&] {
            item = window().find(row);
            if (!item) return false;
            const QPointF at = item->mapToScene(QPointF(0, 0));
            // Counts repeats and not looks: positions 40, 40, 40, 40 give 0, 1, 2, 3, so the row
            // is at rest at the fourth equal look. One different position starts the count again.
            sameInARow = at == last ? sameInARow + 1 : 0;
            last = at;
            return sameInARow >= 3;
        },
        10s);
    // When the 10 s run out this is still the row last looked up, even if it moves, or null if the
    // last look found none.
    return item;
}

}  // namespace

bool popupOpened(const QString& name) {
    // Several popups can carry one name, as each page makes its own, so one open among them is
    // enough. `opened` turns true only after the opening transition, when the popup can be
    // clicked.
    return tkxtest::spinUntil(
        [&] {
            for (QObject* popup : window().window()->findChildren<QObject*>(name))
                if (popup->property("opened").toBool()) return true;
            return false;
        },
        10s);
}

::testing::AssertionResult signOutThroughDrawer() {
    auto& w = window();
    // Every request for the sign-in page puts one up: a second would take the first's place.
    QSignalSpy signInPageRequests(&apptest::application(), &TKXApplication::gotoLoginPage);
    // The spy above is in place before this first click and is read after the last wait, so a
    // second request for the sign-in page that comes late in the sign-out is counted too.
    if (!w.click("menuBurger")) return ::testing::AssertionFailure() << "no menu button";
    if (!w.waitFor("drawerLogout")) return ::testing::AssertionFailure() << "the drawer did not open";
    // The drawer opens with an animation: the row is clicked where it rests.
    if (!waitForDrawerOpen()) return ::testing::AssertionFailure() << "the drawer does not come all the way out";
    if (!w.clickItem(drawerRowAtRest("drawerLogout"))) return ::testing::AssertionFailure() << "no Log Out row";
    // The same test as popupOpened() but without its wait, because it is polled below together
    // with another condition.
    const auto questionOpen = [] {
        for (QObject* popup : window().window()->findChildren<QObject*>(QStringLiteral("logoutDialog")))
            if (popup->property("opened").toBool()) return true;
        return false;
    };
    // The program may ask before it signs out or go straight to the sign-in page, so either one
    // ends this wait. If neither comes, the longer wait for the sign-in field below reports it.
    tkxtest::spinUntil([&] { return questionOpen() || w.find("loginEmailField"); }, 10s);
    if (questionOpen() && !w.click("logoutDialogOk")) return ::testing::AssertionFailure() << "no yes to the question";
    if (!w.waitFor("loginEmailField", 30s))
        return ::testing::AssertionFailure()
               << "no sign-in page after the sign-out; shown: " << w.currentPageName().toStdString();
    // The session's settings go while the busy overlay shows; the sign-out is over when it goes.
    if (!tkxtest::spinUntil([&] { return w.find("busyFrame") == nullptr; }, 30s))
        return ::testing::AssertionFailure() << "the busy overlay stays after the sign-out";
    // The stack view is busy while a page transition runs. A stack view that cannot be found
    // counts as busy as well, so the wait cannot pass for want of the item.
    if (!tkxtest::spinUntil([&] { return w.find("stackView") && !w.find("stackView")->property("busy").toBool(); },
                            10s))
        return ::testing::AssertionFailure() << "the pages keep moving after the sign-out";
    // The drawer has gone with its closing transition: until then it takes the page's clicks.
    if (!tkxtest::spinUntil([] { return popupGone("drawer"); }, 10s))
        return ::testing::AssertionFailure() << "the drawer stays over the sign-in page";
    // One sign-in page, which stays: text typed into it at once is not lost to a second one.
    if (signInPageRequests.count() != 1)
        return ::testing::AssertionFailure()
               << "the sign-in page was asked for " << signInPageRequests.count() << " times by one sign-out";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openFromDrawer(const QString& row, const QString& page) {
    auto& w = window();
    // The drawer closes after each choice: opened again only once it is shut.
    if (!tkxtest::spinUntil([&] { return w.find(row) == nullptr; }, 5s))
        return ::testing::AssertionFailure() << "the drawer stays open";
    if (!w.click("menuBurger"))
        return ::testing::AssertionFailure() << "no menu button on " << w.currentPageName().toStdString();
    if (!w.waitFor(row)) {
        // Taken before the failure is returned, while the window still shows what stood in the
        // drawer's way.
        look("drawer-not-open");
        return ::testing::AssertionFailure() << "the drawer did not open";
    }
    // The drawer opens with an animation: the row is clicked where it rests.
    if (!waitForDrawerOpen()) return ::testing::AssertionFailure() << "the drawer does not come all the way out";
    if (!w.clickItem(drawerRowAtRest(row))) return ::testing::AssertionFailure() << "no row " << row.toStdString();
    if (!w.waitForPage(page))
        return ::testing::AssertionFailure()
               << page.toStdString() << " did not show; shown: " << w.currentPageName().toStdString();
    // While the drawer closes, its shade still takes the clicks meant for the page.
    if (!tkxtest::spinUntil([] { return popupGone(QStringLiteral("drawer")); }, 5s))
        return ::testing::AssertionFailure() << "the drawer does not close";
    return ::testing::AssertionSuccess();
}

QQuickItem* scrolledTo(const QString& name, const QString& scrollName) {
    auto& w = window();
    QQuickItem* item = w.find(name);
    QQuickItem* scroll = w.find(scrollName);
    // Without the scroll view the control is returned where it stands, and a missing control gives
    // null, which callers have to check.
    if (!item || !scroll) return item;
    // The scroll view's content item is the flickable that moves, and the flickable's own content
    // item holds the controls. Positions are measured in the latter, because they do not change
    // there as the page scrolls.
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    auto* content = flick ? flick->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content) return item;
    // The furthest the page can scroll. Content shorter than the view would give a negative
    // number, and std::clamp needs an upper bound that is not below the lower one.
    const qreal most = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
    // Aims to leave 100 pixels above the control, within the scrolling range. With 1200 of content
    // in a view of 700 the limit is 500: a control at 450 scrolls to 350, one at 60 stays at 0,
    // one at 900 stops at 500.
    flick->setProperty("contentY", std::clamp<qreal>(item->mapToItem(content, QPointF(0, 0)).y() - 100, 0, most));
    // Where the page lays itself out again, the control comes to rest a frame later.
    tkxtest::spinUntil(
        [&] {
            // The control has to lie in the view with its whole height. The result of the wait is
            // not used: after 5 s the item is returned anyway, which is also what happens to a
            // control taller than the view.
            const qreal top = item->mapToItem(flick, QPointF(0, 0)).y();
            return top >= 0 && top + item->height() <= flick->height();
        },
        5s);
    return item;
}

::testing::AssertionResult chooseInCombo(const QString& comboName, const QString& text) {
    auto& w = window();
    QQuickItem* combo = scrolledTo(comboName, QStringLiteral("preferencesScroll"));
    if (!combo) return ::testing::AssertionFailure() << "no " << comboName.toStdString();
    // A choice already in force is left alone: the list is not opened and the program sees no
    // change.
    if (combo->property("currentText").toString() == text) return ::testing::AssertionSuccess();
    QObject* popup = combo->property("popup").value<QObject*>();
    if (!popup) return ::testing::AssertionFailure() << comboName.toStdString() << " has no list";
    // A click while the page still moves (a list closing, the page scrolling) can miss: once more.
    bool opened = false;
    // Each click gets 3 s for the list to open fully, and the loop ends at the first success, so
    // an open list is not clicked shut again.
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        w.clickItem(combo);
        opened = tkxtest::spinUntil([&] { return popup->property("opened").toBool(); }, 3s);
    }
    if (!opened) {
        look(comboName + "-closed");
        return ::testing::AssertionFailure() << comboName.toStdString() << " did not open";
    }
    QQuickItem* row = nullptr;
    QStringList shown;
    // Rows are told from the list's other items by their class name. The first row with the wanted
    // text is taken, while the texts of all rows met are kept for the failure message.
    tkxtest::WindowDriver::visit(popup->property("contentItem").value<QQuickItem*>(), [&](QQuickItem* item) {
        if (!item->inherits("QQuickRadioDelegate")) return;
        shown << item->property("text").toString();
        if (!row && item->property("text").toString() == text) row = item;
    });
    if (!row) {
        look(comboName + "-open");
        // The combo's own count stands beside the texts: a higher count than rows listed means
        // that some entries had no item when the list was searched.
        return ::testing::AssertionFailure()
               << "no row " << text.toStdString() << " in " << shown.join(", ").toStdString() << " (of "
               << combo->property("count").toInt() << ")";
    }
    w.clickItem(row);
    // Waits for the closing transition as well, since `visible` stays true while it runs and the
    // list would take the next click.
    if (!tkxtest::spinUntil([&] { return !popup->property("visible").toBool(); }, 5s))
        return ::testing::AssertionFailure() << comboName.toStdString() << " stays open";
    if (!tkxtest::spinUntil([&] { return combo->property("currentText").toString() == text; }, 5s))
        return ::testing::AssertionFailure()
               << comboName.toStdString() << " shows " << combo->property("currentText").toString().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult flipSwitch(const QString& name, const QString& scrollName) {
    // An empty scroll name means a page that does not scroll: the row is clicked where it is.
    QQuickItem* row = scrollName.isEmpty() ? window().find(name) : scrolledTo(name, scrollName);
    // The name belongs to the whole row; the control that toggles is a child called "switch"
    // inside it.
    QQuickItem* inner = row ? row->findChild<QQuickItem*>(QStringLiteral("switch")) : nullptr;
    if (!inner) return ::testing::AssertionFailure() << "no switch " << name.toStdString();
    // Turns the switch to whatever it was not, so callers that need a given state have to know the
    // present one. Two calls bring it back.
    const bool before = inner->property("checked").toBool();
    window().clickItem(inner);
    if (!tkxtest::spinUntil([&] { return inner->property("checked").toBool() != before; }, 5s))
        return ::testing::AssertionFailure() << name.toStdString() << " did not turn";
    return ::testing::AssertionSuccess();
}

// Not the opposite of popupOpened(): `visible` holds through the opening and closing transitions,
// in which `opened` is false. Gone therefore means that nothing of the popup takes clicks any
// longer. A name that no popup carries counts as gone.
bool popupGone(const QString& name) {
    for (QObject* popup : window().window()->findChildren<QObject*>(name))
        if (popup->property("visible").toBool()) return false;
    return true;
}

HomeView* homeView() {
    // Only the current page is searched, so the result is null while another page lies over the
    // home page.
    QQuickItem* page = window().currentPage();
    return page ? page->findChild<HomeView*>("homeView") : nullptr;
}

// Without a caption on show the text is empty, so an empty caption cannot be told from a missing
// one.
QString connectionCaption() {
    QQuickItem* caption = window().find("connectionText");
    return caption ? caption->property("text").toString() : QString();
}

::testing::AssertionResult waitForCaption(const QString& caption, std::chrono::milliseconds timeout) {
    if (tkxtest::spinUntil([&] { return connectionCaption() == caption; }, timeout))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the home page shows \"" << connectionCaption().toStdString()
                                         << "\", not \"" << caption.toStdString() << "\"";
}

namespace {

// An item as a failure names it: its type, its name and the names of the items it lies in.
std::string describeItem(const QQuickItem* item) {
    // For an item "a" inside "b" inside "c" the text is its class, then "a" in quotes, then in b <
    // c: nearest first, with unnamed items left out. Null gives "nothing", the word WindowEvents
    // starts from.
    if (!item) return "nothing";
    std::string text = item->metaObject()->className();
    if (!item->objectName().isEmpty()) text += " \"" + item->objectName().toStdString() + "\"";
    std::string path;
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
        if (!up->objectName().isEmpty()) path += (path.empty() ? " in " : " < ") + up->objectName().toStdString();
    return text + path;
}

// The items that take a left press at `point` (of the scene), the topmost first: what a click
// there reaches, unless one of them lets the press go on.
void takersAt(QQuickItem* item, const QPointF& point, std::vector<QQuickItem*>& found) {
    // A hidden or disabled item rules out everything inside it too, so the search does not go
    // further down.
    if (!item->isVisible() || !item->isEnabled()) return;
    std::vector<QQuickItem*> children;
    for (QQuickItem* child : item->childItems()) children.push_back(child);
    // Siblings with the same z are drawn in child order, the later one on top. The stable sort
    // keeps that order and the loop below runs backwards: a and b at z 0 and c at z 1 come out as
    // c, b, a, with the item that holds them last.
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto child = children.rbegin(); child != children.rend(); ++child) takersAt(*child, point, found);
    if ((item->acceptedMouseButtons() & Qt::LeftButton) && item->contains(item->mapFromScene(point)))
        found.push_back(item);
}

// Where a popup was made: the named objects it lies in, and whether the page among them is still
// in the window (a page taken off the stack, or a step the warm-up let go of, is not).
std::string ownerOf(const QObject* popup) {
    // Follows the QObject parents, which tell who made the popup; where it is drawn says nothing
    // about that.
    std::string path;
    const QQuickItem* page = nullptr;
    for (const QObject* up = popup->parent(); up; up = up->parent()) {
        if (up->objectName().isEmpty()) continue;
        path += (path.empty() ? "" : " < ") + up->objectName().toStdString();
        const auto* item = qobject_cast<const QQuickItem*>(up);
        // Keeps the nearest page only. Unnamed objects were skipped above, so a page without a
        // name is not taken for the owner.
        if (!page && item && item->inherits("QQuickPage")) page = item;
    }
    // An item has a window only while it is part of one's scene, which is how a page that is still
    // alive but off the screen shows.
    if (page) path += page->window() ? " (its page in the window)" : " (its page out of the window)";
    return path.empty() ? "nothing named" : path;
}

// What lies over `point` of the window, and what else could keep a click there from the page:
// the popups, the page stack, the busy overlay, the window's own state.
std::string whatIsAt(const QPointF& point) {
    auto& w = window();
    QQuickWindow* root = w.window();
    std::ostringstream text;
    std::vector<QQuickItem*> takers;
    takersAt(root->contentItem(), point, takers);
    text << "the items that take a press there, topmost first:";
    // The first six are enough to tell what covers the point and keep the message readable: the
    // items further down are mostly the containers of those above.
    for (std::size_t i = 0; i < takers.size() && i < 6; ++i) text << "\n  " << describeItem(takers[i]);
    text << "\npopups shown:";
    // Popups are recognised by class name, as Qt offers no public C++ class for them. Only visible
    // ones are listed, including those still opening or closing.
    for (QObject* popup : root->findChildren<QObject*>()) {
        if (!popup->inherits("QQuickPopup") || !popup->property("visible").toBool()) continue;
        text << "\n  " << popup->metaObject()->className() << " \"" << popup->objectName().toStdString() << "\" opened "
             << popup->property("opened").toBool() << " modal " << popup->property("modal").toBool() << ", made by "
             << ownerOf(popup);
    }
    // The warm-up is reported only if the window has such an object, and its step counts as making
    // something only while it is active.
    if (QObject* warmUp = root->findChild<QObject*>(QStringLiteral("warmUp"))) {
        QObject* step = warmUp->findChild<QObject*>(QStringLiteral("warmUpStep"));
        text << "\nthe warm-up at step " << warmUp->property("next").toInt() << ", done "
             << warmUp->property("done").toBool() << ", making "
             << (step && step->property("active").toBool() ? step->property("source").toString().toStdString()
                                                           : std::string("nothing"));
    }
    QQuickItem* stack = w.find(QStringLiteral("stackView"));
    text << "\npage " << w.currentPageName().toStdString() << ", stack busy "
         << (stack ? stack->property("busy").toBool() : false) << ", depth "
         << (stack ? stack->property("depth").toInt() : 0) << ", busy overlay " << (w.find("busyFrame") != nullptr)
         << ", window active " << root->isActive() << " exposed " << root->isExposed();
    return text.str();
}

// What the window is told while it is watched: its activation and focus, the pointer's entries
// and every mouse event, in order, each with the item that held the mouse when it came (the one
// a press went to holds it at the release).
class WindowEvents : public QObject {
 public:
    explicit WindowEvents(QQuickWindow* window) : window(window) { window->installEventFilter(this); }
    ~WindowEvents() override {
        // The guarded pointer turns null if the window is destroyed first, so the filter is not
        // removed from an object that no longer exists.
        if (window) window->removeEventFilter(this);
    }
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;
    std::string text() const { return seen.empty() ? "nothing" : seen; }

 protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window) return false;
        std::string what;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                std::ostringstream at;
                // Buttons are Qt's bits for those held after the event: a left press reads 1 and
                // its release 0. "(sent)" marks an event that did not come from the window system.
                at << (event->type() == QEvent::MouseMove            ? "move"
                       : event->type() == QEvent::MouseButtonPress   ? "press"
                       : event->type() == QEvent::MouseButtonRelease ? "release"
                                                                     : "double click")
                   << " at (" << mouse->windowPos().x() << ", " << mouse->windowPos().y() << ") buttons "
                   << int(mouse->buttons()) << (event->spontaneous() ? "" : " (sent)");
                what = at.str();
                break;
            }
            case QEvent::WindowActivate:
                what = "activated";
                break;
            case QEvent::WindowDeactivate:
                what = "deactivated";
                break;
            case QEvent::FocusIn:
                what = "focus in";
                break;
            case QEvent::FocusOut:
                what = "focus out";
                break;
            case QEvent::Enter:
                what = "pointer entered";
                break;
            case QEvent::Leave:
                what = "pointer left";
                break;
            case QEvent::TouchCancel:
                what = "touch cancelled";
                break;
            default:
                // Other events leave before the holder is compared, so a change of holder is noted
                // with the next event that is listed.
                return false;
        }
        // Who held the mouse once the event before was handled, when that changed.
        const std::string holder = describeItem(window->mouseGrabberItem());
        if (holder != lastHolder) what = "[the mouse now held by " + holder + "] " + what;
        lastHolder = holder;
        seen += (seen.empty() ? "" : "; ") + what;
        // The filter only listens: false lets the event go on to the window, so watching does not
        // change what a click does.
        return false;
    }

 private:
    QPointer<QQuickWindow> window;
    std::string seen;
    std::string lastHolder = "nothing";
};

}  // namespace

::testing::AssertionResult clickConnectSwitch() {
    auto& w = window();
    QQuickWindow* root = w.window();
    QQuickItem* connectSwitch = w.find(QStringLiteral("connectSwitch"));
    if (!connectSwitch) return ::testing::AssertionFailure() << "no connect switch on " << pageStatus();
    // The switch flips its own `checked` on each toggle: whether the click reached it. What the
    // press went to, and what lay over the switch then, tell where a lost click went.
    const bool before = connectSwitch->property("checked").toBool();
    // Counted before the click, so that requests logged by earlier steps are not taken for this
    // one's.
    const int requestsBefore = apptest::logCount("User requested:");
    // The pointer's move lets the window handle what is queued, and a notice that shows meanwhile
    // moves the switch: the pointer follows it until it is still, as a user's hand would.
    const auto centreNow = [&] {
        return connectSwitch->mapToScene(QPointF(connectSwitch->width() / 2, connectSwitch->height() / 2)).toPoint();
    };
    QPoint centre = centreNow();
    // Each pass moves the pointer and then reads the centre again. If a notice pushes the switch
    // from y 300 to 340 during the first move, the second pass goes to 340, finds it unchanged and
    // stops. After five passes the click goes to the centre last read.
    for (int moves = 0; moves < 5; ++moves) {
        QTest::mouseMove(root, centre);
        const QPoint now = centreNow();
        if (now == centre) break;
        centre = now;
    }
    // The holder, the items at the point and the window's activation are noted before the click,
    // because the click itself may change all three and a failure has to show how things stood at
    // the press.
    const std::string grabbedBefore = describeItem(root->mouseGrabberItem());
    const std::string over = whatIsAt(centre);
    const bool activeAtPress = root->isActive();
    // Installed after the pointer's moves and right before the click, so the record begins with
    // the click itself and lasts until this function returns.
    WindowEvents events(root);
    // One click, its press and release one after the other as the driver's clicks are.
    QTest::mouseClick(root, Qt::LeftButton, Qt::NoModifier, centre);
    // Read without a wait: the code counts on the press and the release having been delivered by
    // the time mouseClick() returns.
    if (connectSwitch->property("checked").toBool() == before)
        return ::testing::AssertionFailure()
               << "the click at the connect switch's centre (" << centre.x() << ", " << centre.y()
               << ") did not toggle it; the mouse was held by " << grabbedBefore << " before, the window active "
               << activeAtPress << "; the window was told: " << events.text() << "\nat the press, " << over
               << "\nnow: " << whatIsAt(centre) << "\nthe switch: " << describeItem(connectSwitch) << ", visible "
               << connectSwitch->isVisible() << " enabled " << connectSwitch->isEnabled() << ", its centre now ("
               << centreNow().x() << ", " << centreNow().y() << ")";
    // Toggled: the home page's view asks for the connection or its end, and says so in the log,
    // unless no session or no payment stands behind the click.
    if (!tkxtest::spinUntil([&] { return apptest::logCount("User requested:") > requestsBefore; }, 5s)) {
        // Finds the page that the clicked switch belongs to by going up its parents. It can differ
        // from the current page, and the message says whether it does.
        QQuickItem* switchPage = connectSwitch;
        while (switchPage && switchPage->objectName() != QLatin1String("HomeForm"))
            switchPage = switchPage->parentItem();
        HomeView* view = switchPage ? switchPage->findChild<HomeView*>(QStringLiteral("homeView")) : nullptr;
        return ::testing::AssertionFailure()
               << "the connect switch toggled, but nothing was requested: signed in "
               << apptest::application().isLogged() << ", the switch's page is the current page "
               << (switchPage && switchPage == w.currentPage()) << ", its view " << (view ? "present" : "missing")
               << ", paid " << (view ? view->paid() : false) << "; " << pageStatus();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult chooseProtocol(int protocolId) {
    if (protocolId == VPN_PROTOCOL_VEXLINK) {
        // The preferences page does not offer the plain protocol on its own (the service reaches
        // it under "Auto"): stored as the page would store it.
        ConnectionPreset preset;
        // Both ids get the same value: the protocol asked for and the one that carries it out are
        // the same here.
        preset.protocolId = preset.implementationId = protocolId;
        apptest::application().settings()->setSavedProtocol(preset);
        return ::testing::AssertionSuccess();
    }
    const auto opened = openFromDrawer(QStringLiteral("drawerPreferences"), QStringLiteral("PreferencesForm"));
    if (!opened) return opened;
    const auto chosen =
        chooseInCombo(QStringLiteral("protocolCombo"), QString::fromStdString(protocolNames.at(protocolId)));
    if (!chosen) return chosen;
    // Reads the stored choice back, since the combo's text alone does not show that the page saved
    // it. This comes before the return to the home page, so a failure leaves the preferences page
    // open.
    const auto saved = apptest::application().settings()->savedProtocol();
    if (!saved || saved->protocolId != protocolId)
        return ::testing::AssertionFailure() << "the preferences page stored another protocol";
    return openFromDrawer(QStringLiteral("drawerMain"), QStringLiteral("HomeForm"));
}

void setKillSwitch(bool on) {
    // The setting holds the stored choice and the controller is told of it directly. With only the
    // first the running controller would not hear of the change here, with only the second the
    // stored choice would stay the old one. Neither is waited for.
    apptest::application().settings()->setKillSwitch(on);
    apptest::application().vpnController()->setKillSwitchEnabled(on);
}

bool waitForConnectionSettled(std::chrono::milliseconds timeout) {
    // settled() is called on the concrete controller, hence the cast. With another implementation
    // the result is false at once, without waiting out the timeout.
    const auto controller = std::dynamic_pointer_cast<VpnController>(apptest::application().vpnController());
    return controller && tkxtest::spinUntil([&] { return controller->settled(); }, timeout);
}

std::string pageStatus() {
    auto& w = window();
    // Reads as "HomeForm: caption [notice] (busy)", with the parts that do not apply left out. The
    // block monitor gets this function as its source for the page, so it must only read and not
    // wait or click.
    std::string shown = w.currentPageName().toStdString();
    if (shown == "HomeForm") {
        shown += ": " + connectionCaption().toStdString();
        if (QQuickItem* notice = w.find(QStringLiteral("connectionNotice")))
            shown += " [" + notice->property("text").toString().toStdString() + "]";
    }
    if (w.find(QStringLiteral("busyFrame"))) shown += " (busy)";
    return shown;
}

std::unique_ptr<BlockMonitor> watchBlocks(const std::string& scenario) {
    NET_LUID luid{};
    ConvertInterfaceIndexToLuid(kEthernetIndex, &luid);
    BlockMonitor::Setup setup;
    setup.scenario = scenario;
    setup.daemon = &apptest::daemon();
    setup.browserPath = browserPath();
    setup.ethernetLuid = luid.Value;
    // Handed over as a function, not as a text: the monitor can ask for the page anew whenever it
    // needs it.
    setup.page = pageStatus;
    return std::make_unique<BlockMonitor>(setup);
}

Verdicts verdicts() {
    Verdicts v;
    const GUID& connect4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    const GUID& connect6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
    v.web4Blocked = blocked(connect4, outsideConnection(false, 443, 6), v.explain, "web over IPv4");
    v.web6Blocked = blocked(connect6, outsideConnection(true, 443, 6), v.explain, "web over IPv6");
    v.dnsOutsideBlocked = blocked(connect4, outsideConnection(false, 53, 17), v.explain, "DNS outside the tunnel");
    // The same DNS query once more, now leaving by the tunnel's adapter: the local interface is
    // the only difference, so a different verdict comes from the filters' view of the interface.
    if (const auto tunnel = tunnelLuid()) {
        auto c = outsideConnection(false, 53, 17);
        c.localInterface = *tunnel;
        v.dnsTunnelBlocked = blocked(connect4, c, v.explain, "DNS through the tunnel");
    } else {
        // Without a tunnel no DNS can go through it, so it counts as blocked. Waiting for this to
        // become false therefore also waits for the tunnel's adapter to appear.
        v.dnsTunnelBlocked = true;
        v.explain += "no tunnel adapter\n";
    }
    return v;
}

bool waitForVerdicts(const std::function<bool(const Verdicts&)>& pred, std::chrono::milliseconds timeout) {
    // Each poll asks the engine for all verdicts again, so `pred` sees one set taken together. It
    // may run many times and should have no side effects.
    return tkxtest::spinUntil([&] { return pred(verdicts()); }, timeout);
}

bool firewallProgramRuns(const std::string& key) {
    const auto state = apptest::daemon().get("/state");
    // A key that is absent, or an entry without a pid, reads as not running.
    return state.contains(key) && state[key].value("pid", 0) > 0;
}

void recordFigure(const std::string& name, double milliseconds) {
    // The console rounds the figure while the test property and the file cut it off: 1234.7 shows
    // as 1235 here and as 1234 there.
    std::printf("e2e figure: %s = %.0f ms\n", name.c_str(), milliseconds);
    std::fflush(stdout);
    ::testing::Test::RecordProperty(name, std::to_string(static_cast<long>(milliseconds)));
    // Appended to, so the figures of several tests and runs gather in one file.
    std::ofstream(TKX_E2E_FIGURES_FILE, std::ios::app) << name << " " << static_cast<long>(milliseconds) << " ms\n";
}

double sinceStart() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStarted).count();
}

std::string receiverLogText() {
    std::string text;
    const QDir logs(logsFolderPath());
    for (const QString& name : logs.entryList({QStringLiteral("*.log*")}, QDir::Files)) {
        // The pattern also takes rotated files such as a.log.1. What does not start with this
        // prefix counts as the receiver's; a file that cannot be opened is skipped without a word.
        if (name.startsWith(QStringLiteral("Talvex VPN"))) continue;
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) text += file.readAll().toStdString();
    }
    return text;
}

std::string unzip(const std::string& archive, const std::string& what) {
    // The archive comes through standard input and is read into memory first, because a zip is
    // read from its end and a pipe cannot seek. "names" prints the sorted names, one a line;
    // another argument prints the contents in that order with nothing between them. A damaged
    // entry fails the assertion and so the whole call.
    static const char* const kScript =
        "import io, sys, zipfile\n"
        "z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))\n"
        "assert z.testzip() is None\n"
        "out = sys.stdout.buffer\n"
        "for name in sorted(z.namelist()):\n"
        "    out.write(name.encode() + b'\\n' if sys.argv[1] == 'names' else z.read(name))\n";
    const auto python = tkxtest::runProcess(TKX_PYTHON3, {"-c", kScript, what}, 60s, {}, archive);
    // Marks the test as failed but lets it run on, with an empty text for the caller.
    if (!python.succeeded()) ADD_FAILURE() << "python3 " << python.describe();
    return python.succeeded() ? python.out : std::string();
}

std::string procFile(int pid, const char* name) {
    // Files under /proc report no useful size, so the text is read until nothing more comes. Zero
    // bytes between entries are kept, which readers of "cmdline" and "environ" have to expect.
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process that has ended, or whose file may not be read, gives an empty text and no failure.
    if (fd < 0) return text;
    char buffer[4096];
    // A process that ends while it is read just gives less.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

ReceiverProcess runningReceiver() {
    // The settings path on the command line tells this run's receiver from those of other runs on
    // the same machine.
    const std::string marker = pushSettingsPath().toStdString();
    ReceiverProcess found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        // Entries that are not processes, such as "self", have no leading number: atoi gives 0 and
        // they are passed over.
        if (pid <= 0) continue;
        std::string line = procFile(pid, "cmdline");
        if (line.find("tkxfb") == std::string::npos || line.find(marker) == std::string::npos) continue;
        std::replace(line.begin(), line.end(), '\0', ' ');
        const std::string option = "--serverName=";
        const auto at = line.find(option);
        // The second value is the number after the option, or 0 if the option is missing. The
        // search goes on after a match, so with several receivers the last one listed is returned.
        found = {pid, at == std::string::npos ? 0 : std::atoi(line.c_str() + at + option.size())};
    }
    if (proc) ::closedir(proc);
    return found;
}

namespace {

// What each secret is, by its value.
std::map<std::string, std::string>& secrets() {
    // Keyed by the value, so a secret remembered twice is reported once, under the label given
    // last. Nothing here removes entries: secrets of earlier sessions are still searched for.
    static std::map<std::string, std::string> known;
    return known;
}

// The environment of the receiver that runs with this user's settings file.
std::string receiverEnvironment() {
    const ReceiverProcess receiver = runningReceiver();
    // Without a running receiver the text is empty, and the search for the link secret finds
    // nothing to remember.
    return receiver.pid > 0 ? procFile(receiver.pid, "environ") : std::string();
}

}  // namespace

// Callers pass on whatever they read, including the empty text of a missing setting, and the
// length test drops it: 7 characters are ignored, 8 are kept.
void rememberSecret(const std::string& what, const std::string& value) {
    // Short values would match by chance; none of the secrets is that short.
    if (value.size() >= 8) secrets()[value] = what;
}

void rememberSessionSecrets() {
    // To be called while the user is signed in and the receiver runs: what is missing at that
    // moment is skipped without a failure, and secretsIn() will not look for it.
    auto& sim = apptest::webSim();
    auto& application = apptest::application();
    rememberSecret("password", sim.demoPassword);
    rememberSecret("session token", application.settings()->token());
    // The token is taken out of the account link fully decoded, which is its plain form; percent
    // signs of the link would keep it from matching a text that holds the token itself.
    const QUrl account(application.property("accountUrl").toString());
    rememberSecret("web token", QUrlQuery(account).queryItemValue("token", QUrl::FullyDecoded).toStdString());
    // Gives one JSON string a line, still in its quotes. The loop below takes them off: a line of
    // 5 characters, "abc" with its quotes, leaves abc, and a line of 2 is an empty string and is
    // skipped.
    const std::string tokens = sim.jq(".accounts[\"" + sim.demoEmail + "\"].push_tokens[]", sim.stateJson());
    std::istringstream lines(tokens);
    for (std::string token; std::getline(lines, token);)
        if (token.size() > 2) rememberSecret("push token", token.substr(1, token.size() - 2));
    QSettings receiver(pushSettingsPath(), QSettings::IniFormat);
    for (const QString& key : {push_keys::TOKEN_KEY, push_keys::PRIV_KEY, push_keys::AUTH_SECRET_KEY,
                               push_keys::ANDROID_ID_KEY, push_keys::SECRET_TOKEN_KEY, push_keys::CREDENTIALS_KEY1})
        rememberSecret("receiver's " + key.toStdString(), receiver.value(key).toString().toStdString());
    std::istringstream environment(receiverEnvironment());
    // The equals sign is part of the prefix, so a variable whose name merely begins the same way
    // does not match. Entries are split at zero bytes, as /proc separates them.
    const std::string name = std::string(push_keys::LINK_SECRET_VARIABLE) + "=";
    for (std::string entry; std::getline(environment, entry, '\0');)
        if (entry.rfind(name, 0) == 0) rememberSecret("link secret", entry.substr(name.size()));
    rememberSecret("payload passphrase", TKX_E2E_PAYLOAD_PASSPHRASE);
    // Logs mask dotted host names. The simulator's API domain is the dotless "localhost" (the
    // system resolves it too), which no mask would find; the service's dotted names all end
    // in the simulated zone, whose name survives no mask.
    if (sim.domain.find('.') != std::string::npos) rememberSecret("API host name", sim.domain);
    rememberSecret("a host name of the service", "tkx.test");
}

std::string tunnelConfigText() {
    std::string text;
    QDirIterator files(QString::fromStdString(apptest::root()),
                       {QStringLiteral("*.conf"), QStringLiteral("vexlink.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // The added line break keeps the last line of one file apart from the first of the next,
        // which rememberTunnelKeys() needs as it reads line by line.
        if (file.open(QIODevice::ReadOnly)) text += file.readAll().toStdString() + "\n";
    }
    return text;
}

void rememberTunnelKeys() {
    // "PrivateKey = abc=" gives the label PrivateKey and the value abc=: the value runs to the
    // next blank, so the padding at the end of a base64 key is kept. The key's name has to begin
    // the line.
    const std::regex key("^(PrivateKey|PresharedKey)\\s*=\\s*(\\S+)");
    std::istringstream in(tunnelConfigText());
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, key)) rememberSecret(m[1], m[2]);
    }
}

std::vector<std::string> secretsIn(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& [value, what] : secrets()) {
        // Only the first place of each secret is reported, which is enough to fail a test; later
        // ones show once that is gone.
        const auto at = text.find(value);
        if (at == std::string::npos) continue;
        // Where it stands, with the secret itself left out.
        const auto lineStart = text.rfind('\n', at);
        // A secret on the first line has no line break before it, and the extract then starts at
        // the text's beginning.
        const auto start = lineStart == std::string::npos ? 0 : lineStart + 1;
        // In "a\nkey=SECRET" the secret stands at 6 and its line starts at 2, so the extract is
        // "key=" followed by the marker. At most the first 160 characters of the line are shown,
        // so in a longer line the text right before the secret is left out.
        found.push_back(what + " in: " + text.substr(start, std::min<std::size_t>(at - start, 160)) + "<here>");
    }
    return found;
}

}  // namespace e2e

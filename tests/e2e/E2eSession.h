// What the whole-program tests share: the program's window driven by objectName, a look at
// each page (a picture in the build tree that must show something), the demo account signed in
// through the pages, the connection as the home page shows it, what the filtering engine lets
// through while the firewall programs run, and the figures a run records.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationHarness.h"
#include "BlockMonitor.h"
#include "testsupport/WindowDriver.h"

class HomeView;

namespace e2e {

// The daemon simulator's arguments: the real firewall programs of the staged folder, and
// delays long enough that an attempt can be looked at while it runs.
std::vector<std::string> daemonArguments();

// While it lives, every tunnel the daemon simulator starts (the TLS tunnel core's start, a
// tunnel's first handshake) stays on its way: a connection attempt can be looked at however
// slow the machine. Let go, an attempt under way goes on with the usual delay from its start.
class AttemptHold {
 public:
    AttemptHold();
    ~AttemptHold();
    AttemptHold(const AttemptHold&) = delete;
    AttemptHold& operator=(const AttemptHold&) = delete;
    void release();

 private:
    bool released = false;
};

// The program's main window.
tkxtest::WindowDriver& window();
// Saves the window as <name>.png in the build tree; fails when nothing was drawn.
::testing::AssertionResult look(const QString& name);

// The machine's one network adapter (the emulated system's table, shared with the daemon
// simulator and the firewall programs).
void useOneEthernetAdapter();

// The sign-in page, filled in and sent with the demo account; true once the home page shows.
::testing::AssertionResult signInThroughPage();
// Signs in when the home page is not shown yet.
::testing::AssertionResult ensureSignedIn();
// The drawer's "Log Out" (the question it asks while a connection is active or under way answered
// yes); true once the sign-in page shows.
::testing::AssertionResult signOutThroughDrawer();

// True once the drawer has come all the way out (before, a click can miss its rows).
bool waitForDrawerOpen();
// True once the popup (dialog, drawer) `name` is open, its opening transition over.
bool popupOpened(const QString& name);
// The drawer's row `row` clicked once the drawer rests open; true once `page` shows.
::testing::AssertionResult openFromDrawer(const QString& row, const QString& page);
// A control of a scrolled page (by objectName), scrolled into view; null when there is none.
QQuickItem* scrolledTo(const QString& name, const QString& scrollName);
// Opens the drop-down `comboName` of the preferences page and clicks its row showing `text`.
::testing::AssertionResult chooseInCombo(const QString& comboName, const QString& text);
// Clicks the inner switch of the switch row `name` of a page (scrolled by `scrollName` when not
// empty); true when its checked state turned.
::testing::AssertionResult flipSwitch(const QString& name, const QString& scrollName = {});
// Closed, its closing transition over: the window takes clicks again.
bool popupGone(const QString& name);

HomeView* homeView();
// The home page's connection caption ("Not connected", "Connecting", "Connected", ...).
QString connectionCaption();
::testing::AssertionResult waitForCaption(const QString& caption, std::chrono::milliseconds timeout);
// The connect switch of the home page, clicked.
::testing::AssertionResult clickConnectSwitch();
// Chooses the protocol (a VpnProtocolId) on the preferences page, then goes home; "VexLink",
// which the page does not list, is stored as the page would.
::testing::AssertionResult chooseProtocol(int protocolId);
void setKillSwitch(bool on);
// Waits until the connection's owner has no work under way (attempt steps, a teardown, requests
// to the daemon): what follows from the events so far has been done. False at the time-out.
bool waitForConnectionSettled(std::chrono::milliseconds timeout);

// What the window shows, for a timeline: the page, and on the home page the connection's caption
// and the kill switch's notice.
std::string pageStatus();
// A block monitor beside the program: its daemon simulator, the browser of the Ethernet adapter
// (useOneEthernetAdapter), the page as pageStatus reads it.
std::unique_ptr<BlockMonitor> watchBlocks(const std::string& scenario);

// The filtering engine's verdicts for an outside program on the Ethernet adapter.
struct Verdicts {
    bool web4Blocked = false;
    bool web6Blocked = false;
    bool dnsOutsideBlocked = false;  // UDP 53 to a public resolver over Ethernet
    bool dnsTunnelBlocked = false;   // UDP 53 through the tunnel's adapter (blocked when none)
    std::string explain;
};
Verdicts verdicts();
// Waits until `pred` holds of the verdicts; false at the time-out.
bool waitForVerdicts(const std::function<bool(const Verdicts&)>& pred, std::chrono::milliseconds timeout);

// Whether a firewall program ("kill_switch", "dns_leak") runs under the daemon simulator.
bool firewallProgramRuns(const std::string& key);

// Records a measured figure (never asserted): printed, and kept as a property of the test.
void recordFigure(const std::string& name, double milliseconds);
// Milliseconds since the program's start.
double sinceStart();

// The receiver that runs with this user's settings file (pid 0 when none), and the port of the
// program it was told to link to.
struct ReceiverProcess {
    int pid = 0;
    int linkPort = 0;
};
ReceiverProcess runningReceiver();
// A file of /proc/<pid>; empty when the process has gone.
std::string procFile(int pid, const char* name);

// The receivers' logs (every log of the program's logs folder but its own), as text.
std::string receiverLogText();

// What a zip archive holds, read by Python's zip module: `what` "names" gives the entries
// names, one per line; "text" the entries' contents one after another. Empty when the bytes are
// not a whole, sound archive.
std::string unzip(const std::string& archive, const std::string& what);

// Secrets met during the run, by what they are: none may reach a log or the uploaded logs.
void rememberSecret(const std::string& what, const std::string& value);
// The demo's password, the session and web tokens, the push token, the receiver's keys and ids
// from its settings file, the link secret from the receiver's environment, the payload
// passphrase and the service's host names.
void rememberSessionSecrets();
// The tunnel configuration files present now (WireGuard's and the TLS core's), one after another.
std::string tunnelConfigText();
// The private and preshared keys of the tunnel configuration files present now.
void rememberTunnelKeys();
// What each remembered secret found in `text` is.
std::vector<std::string> secretsIn(const std::string& text);

}  // namespace e2e

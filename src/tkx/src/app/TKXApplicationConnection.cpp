// The application object and the connection: it follows what VPN control, the connection's one
// owner, publishes (status, loss, the kill switch's missing block) for the tray's menu and icon,
// for isDisconnected and for the question before a sign-out; and the tray's Connect and stop,
// which go to VPN control as the page's switch does.
#include <QtDebug>

#include "app/AppServices.h"
#include "app/TKXApplication.h"
#include "common/dropped_error.h"
#include "desktop/TrayIcon.h"
#include "vpn/IVpnController.h"

void TKXApplication::followConnection() {
    AppServices& s = *services;
    const std::shared_ptr<IVpnController> vpn = vpnController();
    const rx::coordination mainThread = observeOnMainThread();
    // Each stream replays its latest value; all three reach this object on the GUI thread.
    vpn->status()
        .observe_on(mainThread)
        .subscribe(
            track(s.connectionFollow),
            [this](const StatusPack& pack) {
                shownStatus = pack.status;
                onConnectionShown();
            },
            dropError("TKXApplication: the connection's status"));
    vpn->connectionLoss()
        .observe_on(mainThread)
        .subscribe(
            track(s.connectionFollow),
            [this](ConnectionLoss loss) {
                shownLoss = loss;
                onConnectionShown();
            },
            dropError("TKXApplication: the connection's loss"));
    vpn->killSwitchBlockMissing()
        .observe_on(mainThread)
        .subscribe(
            track(s.connectionFollow),
            [this](bool missing) {
                shownBlockMissing = missing;
                onConnectionShown();
            },
            dropError("TKXApplication: the kill switch's missing block"));
}

bool TKXApplication::connectionUnderWay() const {
    // A loss or a block being tried again while the status still reads "not connected" (between a
    // teardown and the next attempt) is under way all the same: a stop ends it.
    return shownStatus != DISCONNECTED || shownLoss != ConnectionLoss::None || shownBlockMissing;
}

void TKXApplication::onConnectionShown() {
    // Rebuilt only when what it shows changes: a rebuild closes a menu the user has open.
    if (connectionUnderWay() == trayUnderWay && (shownStatus == CONNECTED) == trayIconConnected) return;
    rebuildTrayMenu();
}

bool TKXApplication::isDisconnected() { return !connectionUnderWay(); }

void TKXApplication::logoutFromMenu() {
    if (connectionUnderWay()) {
        emit logoutQuestionRequested();
        return;
    }
    emit logoutRequested();
}

void TKXApplication::rebuildTrayMenu() {
    TrayIcon* tray = services->trayIcon;
    trayUnderWay = connectionUnderWay();
    trayIconConnected = shownStatus == CONNECTED;
    tray->clearMenu();
    // A sign-out under way stops the connection itself; the session's item goes with it.
    if (isLogged() && !signingOut) {
        if (trayUnderWay) {
            tray->addMenuAction(tr("Disconnect"), [this] { trayStop(); });
        } else {
            tray->addMenuAction(tr("Connect"), [this] { trayConnect(); });
        }
    }
    tray->addMenuAction(tr("Open"), [this] { emit activateWindowRequested(); });
    tray->addMenuAction(tr("Close"), [this] { emit appQuitRequested(false); });
    tray->setIcon(trayIconConnected ? connectedIconPath : disconnectedIconPath);
}

void TKXApplication::trayConnect() {
    // A choice made in a menu opened before a sign-out or the quit began connects nothing.
    if (!isLogged() || signingOut || quitting) return;
    // VPN control's owner keeps the user's wish, as for the page's switch: also before the
    // account's data are ready and while the start looks for a tunnel left running (it looks
    // first and takes over what it finds), and any later stop overrules it. The menu offers the
    // stop as soon as VPN control publishes the connect.
    vpnController()->userRequestedConnect();
}

void TKXApplication::trayStop() {
    // The stop goes to VPN control whatever this object last heard: an attempt just begun may not
    // have reached it yet, and before the start has decided the stop is the user's answer to it:
    // a tunnel the start's check finds is taken down, not taken over, and the stored "connect at
    // start" is refused.
    vpnController()->disconnectAndReleaseKillSwitch().subscribe(
        track(services->lifetime), [](bool) {}, dropError("TKXApplication: the tray disconnect"));
    // What the menu offers again follows what is known now, and each publication after it.
    rebuildTrayMenu();
}

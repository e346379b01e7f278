/*
 * Builds the daemon's split-tunnel requests lazily: the public methods return deferred
 * observables, and the settings lists and the scan of installed applications are read on
 * subscription. The deferred work holds shared pointers to the daemon client and the settings, not
 * to the controller, so an observable may outlive the controller that made it.
 */
#include "vpn/SplitTunnelController.h"

#include <QCoreApplication>
#include <QDebug>

#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/InstalledApplications.h"

namespace {

// These numbers are both the stored setting and the mode sent to the daemon, so they must not be
// renumbered on one side only.
enum SplitMode : int { ALL_APPS = 0, CUSTOM_SET = 1, EXCLUSION = 2 };

void logApps(const char* heading, const std::vector<std::string>& apps) {
    qInfo().noquote() << heading;
    for (const auto& app : apps) qInfo().noquote() << QString::fromStdString("   " + app);
}

// One PerformSplitTunneling request built from the settings as they are now.
rx::observable<bool> performSplitTunneling(const std::shared_ptr<Tkxd>& tkxd,
                                           const std::shared_ptr<ISettingsRepository>& settings) {
    std::vector<std::string> installed;
    for (const auto& app : installedApplicationsForSplitTunnel()) installed.push_back(app.path.toStdString());

    // A mode outside the enum, say 7, takes neither branch and goes out as ALL_APPS with both
    // lists empty.
    const int mode = settings->splitTunnelMode();
    std::vector<std::string> splitted, userAdded;
    int sent = ALL_APPS;
    if (mode == EXCLUSION) {
        sent = EXCLUSION;
        splitted = settings->excludedApps();
        logApps("<< split_tunnel (exclusion), enumerate apps:", splitted);
        userAdded = settings->userExcludedApps();
    } else if (mode == CUSTOM_SET) {
        sent = CUSTOM_SET;
        splitted = settings->allowedApps();
        // Logged before the program's own folder is added, so the log shows the user's choice
        // alone.
        logApps("<< split_tunnel (custom set), enumerate apps:", splitted);
        // The program itself always uses the tunnel, or it could not reach the service.
        splitted.push_back(QCoreApplication::applicationDirPath().toStdString());
        userAdded = settings->userAllowedApps();
    }
    return tkxd->performSplitTunneling(sent, splitted, installed, userAdded);
}

}  // namespace

SplitTunnelController::SplitTunnelController(std::shared_ptr<Tkxd> tkxd, std::shared_ptr<ISettingsRepository> settings)
    : tkxd_(std::move(tkxd)), settings_(std::move(settings)) {
    // The members are tested, not the parameters, which the initializer list has already moved
    // from.
    if (!tkxd_) throw std::invalid_argument("split tunnelling needs the daemon client");
    if (!settings_) throw std::invalid_argument("split tunnelling needs the settings");
}

rx::observable<bool> SplitTunnelController::disableSplitTunneling() {
    return rx::observable<>::defer([tkxd = tkxd_] { return tkxd->deinitializeSplitTunnel(); });
}

rx::observable<bool> SplitTunnelController::initializeSplitTunneling() {
    int mode = ALL_APPS;
    // A failure to read the settings reaches the caller as the observable's error, not as an
    // exception from this call.
    try {
        mode = settings_->splitTunnelMode();
    } catch (...) {
        return rx::observable<>::error<bool>(std::current_exception());
    }
    // The mode is read here to choose the request and again at subscription. If it turns to
    // ALL_APPS in between, the perform request still goes out, with mode 0 and empty lists.
    if (mode == ALL_APPS) return disableSplitTunneling();
    return rx::observable<>::defer(
        [tkxd = tkxd_, settings = settings_] { return performSplitTunneling(tkxd, settings); });
}

void SplitTunnelController::spareNotification() {}

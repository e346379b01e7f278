/*
 * Carries the page's changes into the settings and then asks the VPN controller to act on them.
 * Each request to the controller takes neither a mode nor paths, so a change is stored before the
 * request is made. List loading and adding run on the calling thread and answer the view directly;
 * controller calls go to the worker and end in the log. The subscriptions share one container,
 * which the destructor closes.
 */
#include "presenters/SplitTunnelPresenter.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "presenters/GetInstalledApplicationsList.h"

namespace {

// Removes the first occurrence; whether there was one.
bool removeFirst(std::vector<std::string>& list, const std::string& item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

// The lister is made from this->settings because the parameter of the same name has been moved
// from by then. This relies on `settings` being declared before `lister` in the class.
SplitTunnelPresenter::SplitTunnelPresenter(ISplitTunnelSettingsView* view,
                                           std::shared_ptr<IVpnController> vpnController,
                                           std::shared_ptr<ISettingsRepository> settings, rx::coordination worker)
    : view(view),
      vpnController(std::move(vpnController)),
      settings(std::move(settings)),
      lister(std::make_unique<GetInstalledApplicationsList>(this->settings)),
      worker(std::move(worker)) {}

// The list callbacks hold the raw view pointer, so they must not outlive the presenter.
SplitTunnelPresenter::~SplitTunnelPresenter() { subscriptions.unsubscribe(); }

void SplitTunnelPresenter::loadLists() {
    ISplitTunnelSettingsView* target = view;
    const auto failed = [](std::exception_ptr e) {
        spdlog::warn("SplitTunnelPresenter::loadLists failed: {}", rx::what(e));
    };
    // No subscribe_on here: the scan finishes and the view has its rows before subscribe()
    // returns. The two lists are separate subscriptions, so when one fails it is logged and the
    // other is still loaded.
    subscriptions.add(
        lister->installedApplications(settings->allowedApps(), settings->userAllowedApps())
            .subscribe([target](const std::vector<AppListEntry>& rows) { target->setAllowedApplicationsList(rows); },
                       failed));
    subscriptions.add(
        lister->installedApplications(settings->excludedApps(), settings->userExcludedApps())
            .subscribe([target](const std::vector<AppListEntry>& rows) { target->setExcludedApplicationsList(rows); },
                       failed));
}

// The caller stores the mode first, since modes 1 and 2 lead to the same controller request and
// differ only in what they log. Any other value, such as -1, does nothing.
void SplitTunnelPresenter::applyMode(int mode) {
    switch (mode) {
        case 0:
            disableSplitTunneling();
            break;
        case 1:
            allowAppsToVPN();
            break;
        case 2:
            excludeAppsFromVPN();
            break;
        default:
            break;
    }
}

void SplitTunnelPresenter::allowAppsToVPN() {
    subscriptions.add(vpnController->initializeSplitTunneling().subscribe_on(worker).subscribe(
        [](bool) { spdlog::debug("allowAppsToVPN went good"); },
        [](std::exception_ptr e) { spdlog::warn("allowAppsToVPN went bad: {}", rx::what(e)); }));
}

void SplitTunnelPresenter::excludeAppsFromVPN() {
    subscriptions.add(vpnController->initializeSplitTunneling().subscribe_on(worker).subscribe(
        [](bool) { spdlog::debug("excludeAppsFromVPN went good"); },
        [](std::exception_ptr e) { spdlog::warn("excludeAppsFromVPN went bad: {}", rx::what(e)); }));
}

void SplitTunnelPresenter::disableSplitTunneling() {
    // A `done` of false is not an error here: it reaches the debug log only, while exceptions are
    // logged as warnings.
    subscriptions.add(vpnController->disableSplitTunneling().subscribe_on(worker).subscribe(
        [](bool done) { spdlog::debug("<< split_tunnel: disableSplitTunneling: {}", done); },
        [](std::exception_ptr e) { spdlog::warn("split_tunnel: disableSplitTunneling failed: {}", rx::what(e)); }));
}

// The list decides which method runs, whatever mode is stored.
void SplitTunnelPresenter::reapply(List list) { list == List::Allowed ? allowAppsToVPN() : excludeAppsFromVPN(); }

void SplitTunnelPresenter::storeSelection(List list, const std::vector<std::string>& paths) {
    // Replaces the stored selection instead of merging into it, so `paths` must name every
    // application that is to stay checked.
    list == List::Allowed ? settings->setAllowedApps(paths) : settings->setExcludedApps(paths);
    reapply(list);
}

// The path has to match the stored text exactly. For an added but unchecked executable, fromUser
// is true and fromSelection false: only the user list is written, and the split is applied once. A
// path in neither list causes no write and no request.
void SplitTunnelPresenter::removeApplication(List list, const std::string& path) {
    const bool allowed = list == List::Allowed;
    std::vector<std::string> user = allowed ? settings->userAllowedApps() : settings->userExcludedApps();
    std::vector<std::string> selection = allowed ? settings->allowedApps() : settings->excludedApps();
    const bool fromUser = removeFirst(user, path);
    const bool fromSelection = removeFirst(selection, path);
    if (fromUser) allowed ? settings->setUserAllowedApps(user) : settings->setUserExcludedApps(user);
    if (fromSelection) allowed ? settings->setAllowedApps(selection) : settings->setExcludedApps(selection);
    // Comes after both writes, so that the controller is not asked to act while one list still
    // holds the path.
    if (fromUser || fromSelection) reapply(list);
}

// No reapply follows, because the new row is unchecked and the selection stays as it was; checking
// it later goes through storeSelection().
void SplitTunnelPresenter::addApplication(List list, const std::string& path) {
    const bool allowed = list == List::Allowed;
    ISplitTunnelSettingsView* target = view;
    std::shared_ptr<ISettingsRepository> store = settings;
    subscriptions.add(
        lister
            ->newUserApplication(path, allowed ? settings->allowedApps() : settings->excludedApps(),
                                 allowed ? settings->userAllowedApps() : settings->userExcludedApps())
            .subscribe(
                [target, store, allowed](const AppListEntry& row) {
                    allowed ? target->addAllowedApplication(row) : target->addExcludedApplication(row);
                    std::vector<std::string> user = allowed ? store->userAllowedApps() : store->userExcludedApps();
                    // The list is read again and extended with the path the lister returned; the
                    // next duplicate test compares against this text.
                    user.push_back(row.path.toStdString());
                    allowed ? store->setUserAllowedApps(user) : store->setUserExcludedApps(user);
                },
                // The executable is in that list already: nothing to add.
                [](std::exception_ptr e) { spdlog::info("SplitTunnelPresenter::addApplication: {}", rx::what(e)); }));
}

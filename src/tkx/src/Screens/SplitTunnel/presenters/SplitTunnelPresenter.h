// The split-tunnel page's logic: loads both lists (a registry scan each, on the GUI thread),
// stores the mode, the checked paths and the hand-added executables, and has the VPN
// controller apply the split again after each change. The applying runs on a worker thread
// (the daemon's calls block) and only logs its outcome.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "presenters/IGetInstalledApplicationsList.h"
#include "presenters/ISplitTunnelSettingsView.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "vpn/IVpnController.h"

class SplitTunnelPresenter {
 public:
    // Which of the page's two lists an operation is about.
    enum class List { Allowed, Excluded };

    SplitTunnelPresenter(ISplitTunnelSettingsView* view, std::shared_ptr<IVpnController> vpnController,
                         std::shared_ptr<ISettingsRepository> settings,
                         rx::coordination worker = rx::serialize_new_thread());
    ~SplitTunnelPresenter();
    SplitTunnelPresenter(const SplitTunnelPresenter&) = delete;
    SplitTunnelPresenter& operator=(const SplitTunnelPresenter&) = delete;

    // Both lists from a fresh scan and the stored choices.
    void loadLists();
    // 0 all applications through the tunnel, 1 only the checked ones, 2 all but the checked ones.
    void applyMode(int mode);
    void allowAppsToVPN();
    void excludeAppsFromVPN();
    void disableSplitTunneling();

    // The checked paths of a list, as a whole; applied again.
    void storeSelection(List list, const std::vector<std::string>& paths);
    // Takes an added executable out of the list's stored lists; applied again when it was there.
    void removeApplication(List list, const std::string& path);
    // Adds an executable to the list (unchecked); "Already exists" changes nothing.
    void addApplication(List list, const std::string& path);

 private:
    void reapply(List list);

    ISplitTunnelSettingsView* view;
    std::shared_ptr<IVpnController> vpnController;
    std::shared_ptr<ISettingsRepository> settings;
    rx::composite_subscription subscriptions;
    std::unique_ptr<IGetInstalledApplicationsList> lister;
    rx::coordination worker;
};

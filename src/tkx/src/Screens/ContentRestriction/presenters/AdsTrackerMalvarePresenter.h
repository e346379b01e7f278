// The content-restriction page's logic: stores the three blocking choices, which the account
// repository turns into the tunnel's DNS server at the next connection, and asks the view for
// the reconnect hint while a connection is up. Nothing here touches the running tunnel.
#pragma once

#include <memory>

#include "presenters/IAdsTrackerMalvareView.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "vpn/IVpnController.h"

class AdsTrackerMalvarePresenter {
 public:
    // `vpnController` tells whether a connection is up when a choice is stored.
    AdsTrackerMalvarePresenter(IAdsTrackerMalvareView* view, std::shared_ptr<ISettingsRepository> settings,
                               std::shared_ptr<IVpnController> vpnController, rx::coordination mainThread);
    ~AdsTrackerMalvarePresenter();
    AdsTrackerMalvarePresenter(const AdsTrackerMalvarePresenter&) = delete;
    AdsTrackerMalvarePresenter& operator=(const AdsTrackerMalvarePresenter&) = delete;

    void setBlocking(bool ads, bool trackers, bool malware);

 private:
    IAdsTrackerMalvareView* view;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<IVpnController> vpnController;
    rx::composite_subscription subscriptions;
    rx::coordination mainThread;
};

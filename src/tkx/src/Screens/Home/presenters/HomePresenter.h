// The home page's logic: follows the connection status (and a dropped connection being made
// again, a kill switch that could not be put up, or a VPN service that cannot be reached), the
// account and the configuration, chooses the location shown, switches the route split by country
// and turns the connect switch into connect and disconnect requests. Retrying a connection is the
// controller's: the page only shows it. Everything runs on the GUI thread; streams reach the view
// through mainThread, the cached reads deliver within their subscription.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "presenters/IHomeView.h"
#include "repository/AccountInfo.h"
#include "repository/ITKXRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "vpn/IVpnController.h"

class HomePresenter {
 public:
    // How long the VPN service may stay out of reach before the page advises restarting the
    // computer or reinstalling: the daemon client's own limit for a call (Tkxd's 60 s deadline,
    // twice the 30 s the program grants a start of the service it asked for). A service that
    // restarts, even on a busy machine, answers again well within it (seconds); one still gone
    // after it is not coming back by itself.
    static constexpr std::chrono::milliseconds kServiceAdviceDelay{60000};

    // `serviceAdviceDelay` is measured on `mainThread`'s clock.
    HomePresenter(IHomeView* view, std::shared_ptr<ISettingsRepository> settings,
                  std::shared_ptr<ITKXRepository> repository, std::shared_ptr<IVpnController> vpnController,
                  rx::coordination mainThread, std::chrono::milliseconds serviceAdviceDelay = kServiceAdviceDelay);
    ~HomePresenter();
    HomePresenter(const HomePresenter&) = delete;
    HomePresenter& operator=(const HomePresenter&) = delete;

    // Account text, location, caption of the last status and route-split texts, all anew.
    void refresh();
    void updateLocation();
    void applyStatus(int status);
    // The user chose a location: it wins over the recommended one from now on.
    void preferSavedLocation();
    void reconnect();
    void applySubnetSplit(bool on);
    void loadSubnetSplitTexts();
    void hideSubnetSplitTooltip();
    // The connect switch.
    void connect();
    void disconnect();

    int lastStatus() const { return lastStatusValue; }
    // The status's name for log lines ("CONNECTED"), empty for a value outside the table.
    static const char* statusName(int status);

 private:
    void handleStatusPack(const StatusPack& pack);
    void showKillSwitchMissing(bool missing);
    void showServiceMissing(bool missing);
    // Tells the service long missing once it stayed away for serviceAdviceDelay.
    void awaitService();
    void showKillSwitchReleaseFailing(bool failing);
    void showConnectionLoss(ConnectionLoss loss);
    // The notice that the states above call for: a service that is gone explains the rest.
    HomeNotice notice() const;
    void handleAccountInfoUpdate(const std::optional<AccountInfo>& info);
    void handleConfigUpdate(const std::optional<Config>& config);
    void showAccountInfo(const AccountInfo& info);
    void showLocation(const Config& config);
    std::size_t locationIndexToShow(const Config& config);

    IHomeView* view;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<ITKXRepository> repository;
    std::shared_ptr<IVpnController> vpnController;
    rx::coordination mainThread;
    rx::composite_subscription subscriptions;
    bool preferSaved = false;
    int lastStatusValue = 0;
    bool killSwitchMissing = false;
    bool serviceMissing = false;
    bool serviceLongMissing = false;  // ... and for serviceAdviceDelay at least
    std::chrono::milliseconds serviceAdviceDelay;
    rx::composite_subscription serviceAdviceTimer;
    bool killSwitchReleaseFailing = false;
    ConnectionLoss connectionLoss = ConnectionLoss::None;
};

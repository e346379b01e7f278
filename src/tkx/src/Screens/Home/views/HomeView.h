// The home page's QML object (HomeView, id homeView): what the page shows of the connection,
// the location, the subscription and the route split, and the connect switch's entry point.
#pragma once

#include <QString>
#include <memory>

#include "ScreensView.h"
#include "presenters/HomePresenter.h"
#include "presenters/IHomeView.h"
#include "ui/ViewProperty.h"

class HomeView : public ScreensView, public IHomeView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(bool, paid)
    TKX_VIEW_PROPERTY(bool, isLoading)
    TKX_VIEW_PROPERTY(bool, isConnected)
    TKX_VIEW_PROPERTY(bool, isHandlerOn)
    TKX_VIEW_PROPERTY(QString, connectionText)
    // Empty unless something keeps the connection from being made or guarded (a kill switch
    // that could not be put up, a VPN service that cannot be reached).
    TKX_VIEW_PROPERTY(QString, connectionNotice)
    TKX_VIEW_PROPERTY(QString, subscriptionText)
    TKX_VIEW_PROPERTY(QString, locationCode)
    TKX_VIEW_PROPERTY(QString, locationName)
    TKX_VIEW_PROPERTY(QString, subnetSplitMainSwitchText)
    TKX_VIEW_PROPERTY(QString, subnetSplitMainSwitchTooltip)
    TKX_VIEW_PROPERTY(bool, subnetSplitVisible)
    TKX_VIEW_PROPERTY(bool, subnetSplitEnabled)
    TKX_VIEW_PROPERTY(bool, showSubnetSplitTooltip)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit HomeView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit HomeView(ScreensContext& context, QObject* parent = nullptr);
    ~HomeView() override;

    // The connect switch was used: connect, disconnect, or the payment page for an unpaid account.
    Q_INVOKABLE void toggleConnection();
    Q_INVOKABLE void initialize();
    Q_INVOKABLE void deinitialize();
    Q_INVOKABLE void hideSubnetSplitTooltip();

    void setLocation(const ServerLocation& location) override;
    void setStatus(int status) override;
    void setNotice(HomeNotice notice) override;
    void setWaitingForService(bool waiting) override;
    void setPaid(bool paid) override { set_paid(paid); }
    void setSubscriptionText(const std::string& text) override;
    void showBusyIndicator() override;
    void hideBusyIndicator() override;
    void setSubnetSplitVisible(bool visible) override { set_subnetSplitVisible(visible); }
    void setSubnetSplitEnabled(bool enabled) override { set_subnetSplitEnabled(enabled); }
    void setShowSubnetSplitTooltip(bool show) override { set_showSubnetSplitTooltip(show); }
    void setSubnetSplitMainSwitchText(const std::string& text) override;
    void setSubnetSplitMainSwitchTooltip(const std::string& text) override;

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<HomePresenter> presenter;
    int shownStatus = 0;  // DISCONNECTED
    bool waitingForService = false;
};

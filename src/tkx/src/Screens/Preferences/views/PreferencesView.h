// The preferences page's QML object: the settings the page shows, loaded once by initialize()
// and stored at every change after that (each change also reaches the service that acts on
// it), the language, theme, protocol and port lists as root-context models, and the texts of
// the split-tunnel mode and the content restrictions. It also decides what the page only
// shows: the interface scale's pending value and when a restart is asked for, and how the
// kill switch shows under the VPN-only protection.
#pragma once

#include <QString>
#include <QStringListModel>
#include <memory>

#include "RootContextProperties.h"
#include "ScreensView.h"
#include "presenters/IPreferencesView.h"
#include "presenters/PreferencesPresenter.h"
#include "ui/ViewProperty.h"

class PreferencesView : public ScreensView, public IPreferencesView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(QString, locale)
    TKX_VIEW_PROPERTY(int, localeIndex)
    TKX_VIEW_PROPERTY(bool, autoLaunch)
    TKX_VIEW_PROPERTY(bool, autoConnect)
    TKX_VIEW_PROPERTY(bool, devMode)
    TKX_VIEW_PROPERTY(bool, betaTest)
    TKX_VIEW_PROPERTY(bool, localNetworkAllowed)
    TKX_VIEW_PROPERTY(bool, isDefaultScale)
    TKX_VIEW_PROPERTY(bool, silentLaunch)
    TKX_VIEW_PROPERTY(int, themeIndex)
    TKX_VIEW_PROPERTY(QString, splitTunnelText)
    TKX_VIEW_PROPERTY(bool, splitTunnelAvailable)
    TKX_VIEW_PROPERTY(QString, contentRestrinctionsText)
    Q_PROPERTY(int scale READ scale WRITE setScale NOTIFY scaleChanged)
    Q_PROPERTY(int protoIndex READ protoIndex WRITE setProtoIndex NOTIFY protoIndexChanged)
    Q_PROPERTY(int portIndex READ portIndex WRITE setPortIndex NOTIFY portIndexChanged)
    Q_PROPERTY(bool portsEnabled READ portsEnabled WRITE setPortsEnabled NOTIFY portsEnabledChanged)
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY killSwitchChanged)
    Q_PROPERTY(bool lockDown READ lockDown WRITE setLockDown NOTIFY lockDownChanged)
    Q_PROPERTY(bool useLocalNetworks READ useLocalNetworks WRITE setUseLocalNetworks NOTIFY useLocalNetworksChanged)
    // The scale the slider shows: the stored one until the user moves it or chooses the default.
    Q_PROPERTY(int pendingScale READ pendingScale NOTIFY pendingScaleChanged)
    // The VPN-only protection includes the kill switch: shown on and not to be changed.
    Q_PROPERTY(bool killSwitchShown READ killSwitchShown NOTIFY killSwitchShownChanged)
    Q_PROPERTY(bool killSwitchEditable READ killSwitchEditable NOTIFY killSwitchShownChanged)
    // The platform the page is laid out for (its captions and hidden rows), from the application.
    Q_PROPERTY(QString platform READ platform CONSTANT)
    // The scale slider's ends, as the page shows them.
    Q_PROPERTY(int smallestScale READ smallestScale CONSTANT)
    Q_PROPERTY(int largestScale READ largestScale CONSTANT)

 public:
    // The scale the page shows is the stored one plus this.
    static constexpr int kScaleOffset = 20;
    // The scales the slider offers, as shown. Below 90 % (a window of 252 by 414) the pages'
    // smallest texts, 12 units, would draw under 8.4 pixels and no longer read.
    static constexpr int kSmallestScale = 90;
    static constexpr int kLargestScale = 200;

    // For QML: the view takes the screens context of the engine that makes it.
    explicit PreferencesView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit PreferencesView(ScreensContext& context, QObject* parent = nullptr);
    ~PreferencesView() override;

    Q_INVOKABLE void initialize();
    Q_INVOKABLE void deinitialize();
    Q_INVOKABLE void requestCheckForUpdates();
    Q_INVOKABLE int defaultScaleValue() const { return 100; }
    Q_INVOKABLE void selectProtoManually(int index);
    Q_INVOKABLE void selectPortManually(int index);
    // The content-restriction summary read again from the settings: its own page changes
    // them while this page waits under it.
    Q_INVOKABLE void refreshContentRestrictionsText();
    // The user's actions on the scale. Choosing the default, or releasing the slider away from
    // the stored scale (the mouse let go, Return, the keyboard leaving it), asks for a restart
    // (restartConfirmationRequested), once while the question is open; accepting stores the
    // pending scale and asks the application to restart (restartRequested); cancelling shows the
    // stored scale again and, when the default switch asked, turns that switch off again.
    Q_INVOKABLE void defaultScaleToggled(bool on);
    Q_INVOKABLE void scaleMoved(double value);
    Q_INVOKABLE void scaleReleased();
    Q_INVOKABLE void acceptRestart();
    Q_INVOKABLE void cancelRestart();
    // The user's change of the kill switch; ignored while the VPN-only protection is on.
    Q_INVOKABLE void toggleKillSwitch(bool on);

    int scale() const;
    void setScale(int value);
    bool killSwitch() const;
    bool lockDown() const;
    bool useLocalNetworks() const;
    bool portsEnabled() const { return portsEnabledValue; }
    int pendingScale() const { return pendingScaleValue; }
    bool killSwitchShown() const { return lockDown() || killSwitch(); }
    bool killSwitchEditable() const { return !lockDown(); }
    QString platform() const { return platformValue; }
    int smallestScale() const { return kSmallestScale; }
    int largestScale() const { return kLargestScale; }

    void setProtocols(const std::vector<std::string>& names) override;
    void setPorts(const std::vector<std::string>& labels) override;
    void setProtoIndex(int index) override;
    void setPortIndex(int index) override;
    int portIndex() const override { return portIndexValue; }
    int protoIndex() const override { return protoIndexValue; }
    void setPortsEnabled(bool enabled) override;
    void setKillSwitch(bool on) override;
    void setLockDown(bool on) override;
    void setUseLocalNetworks(bool on) override;

    // "Ads, Trackers, Malware" as far as each is blocked, "No restrictions" when none is; in
    // Russian every word after the first in lower case.
    static QString contentRestrictionsText(bool ads, bool trackers, bool malware, bool russian);

 public slots:
    // The view's own texts in the interface's language (the theme and language lists, the
    // split-tunnel mode, the content restrictions); the protocol and port names come from the
    // presenter.
    void retranslate();

 signals:
    void scaleChanged(int value);
    void protoIndexChanged(int value);
    void portIndexChanged(int value);
    void portsEnabledChanged(bool value);
    void killSwitchChanged(bool value);
    void lockDownChanged(bool value);
    void useLocalNetworksChanged(bool value);
    void pendingScaleChanged(int value);
    void killSwitchShownChanged();
    void restartConfirmationRequested();
    void restartRequested();
    // Never emitted: the protocol list is a root-context model; kept in the view's QML surface.
    void protoModelChanged();

 protected:
    void attach(ScreensContext& context) override;

 private:
    void refreshSplitTunnelText();
    void connectHandlers();
    void setPendingScale(int value);

    QStringListModel* protocolModel = nullptr;
    QStringListModel* portModel = nullptr;
    QStringListModel* localeModel = nullptr;
    QStringListModel* themeModel = nullptr;
    std::unique_ptr<PreferencesPresenter> presenter;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<IVpnController> vpnController;
    int protoIndexValue = -1;
    int portIndexValue = 0;
    bool portsEnabledValue = false;
    int pendingScaleValue = 0;
    // A restart question is open, and whether the default switch asked it.
    bool restartAsked = false;
    bool restartAskedBySwitch = false;
    QString platformValue;
    RootContextProperties published;
};

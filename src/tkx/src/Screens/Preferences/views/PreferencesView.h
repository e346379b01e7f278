// The preferences page's QML object: the settings the page shows, loaded once by initialize()
// and stored at every change after that (each change also reaches the service that acts on
// it), the language, theme, protocol and port lists as root-context models, and the texts of
// the split-tunnel mode and the content restrictions.
#pragma once

#include <QObject>
#include <QString>
#include <QStringListModel>
#include <memory>

#include "RootContextProperties.h"
#include "presenters/IPreferencesView.h"
#include "presenters/PreferencesPresenter.h"
#include "ui/ViewProperty.h"

class PreferencesView : public QObject, public IPreferencesView {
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
    // The platform the page is laid out for (its captions and hidden rows), from the application.
    Q_PROPERTY(QString platform READ platform CONSTANT)

 public:
    // The scale the page shows is the stored one plus this.
    static constexpr int kScaleOffset = 20;

    explicit PreferencesView(QObject* parent = nullptr);
    ~PreferencesView() override;

    Q_INVOKABLE void initialize();
    Q_INVOKABLE void deinitialize();
    Q_INVOKABLE void requestCheckForUpdates();
    Q_INVOKABLE int defaultScaleValue() const { return 100; }
    Q_INVOKABLE void selectProtoManually(int index);
    Q_INVOKABLE void selectPortManually(int index);

    int scale() const;
    void setScale(int value);
    bool killSwitch() const;
    bool lockDown() const;
    bool useLocalNetworks() const;
    bool portsEnabled() const { return portsEnabledValue; }
    QString platform() const { return platformValue; }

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
    void retranslate();

 signals:
    void scaleChanged(int value);
    void protoIndexChanged(int value);
    void portIndexChanged(int value);
    void portsEnabledChanged(bool value);
    void killSwitchChanged(bool value);
    void lockDownChanged(bool value);
    void useLocalNetworksChanged(bool value);
    // Never emitted: the protocol list is a root-context model; kept in the view's QML surface.
    void protoModelChanged();

 private:
    void refreshSplitTunnelText();
    void refreshContentRestrictionsText();
    void connectHandlers();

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
    QString platformValue;
    RootContextProperties published;
};

// The preferences page's protocol and port choice: builds both lists from the account's
// configuration, shows the stored choice and stores what the user picks, reconnecting after a
// choice. Runs on the GUI thread; the cached configuration reads deliver within their
// subscription, the configuration stream is observed through mainThread. An index that does
// not name an entry of the current lists stores nothing and is logged.
#pragma once

#include <memory>
#include <string>

#include "presenters/IPreferencesView.h"
#include "repository/ITKXRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "vpn/IVpnController.h"

class PreferencesPresenter {
 public:
    PreferencesPresenter(IPreferencesView* view, std::shared_ptr<ITKXRepository> repository,
                         std::shared_ptr<ISettingsRepository> settings, std::shared_ptr<IVpnController> vpnController,
                         rx::coordination mainThread);
    ~PreferencesPresenter();
    PreferencesPresenter(const PreferencesPresenter&) = delete;
    PreferencesPresenter& operator=(const PreferencesPresenter&) = delete;

    // Follows the configuration: each one rebuilds the lists and shows the stored choice.
    void initialize();
    // Shows the ports of the protocol at `protoIndex` with `portIndex` chosen, and stores it.
    void selectProtocol(int protoIndex, int portIndex);
    // The user chose a protocol (its first port) or a port: stored, then a reconnect.
    void selectProtoManually(int index);
    void selectPort(int index);
    // The protocol and port names again, in the interface's language now; the choice stays.
    void relabel();

    // A port's label: "Auto" for the automatic port, else "<TRANSPORT>/<port>" or the port.
    static std::string portLabel(const ConnectionPreset& preset);

 private:
    void setUpProtocols(const Config& config);
    void showPorts(const Config& config, int protoIndex, int portIndex);

    IPreferencesView* view;
    std::shared_ptr<ITKXRepository> repository;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<IVpnController> vpnController;
    rx::coordination mainThread;
    rx::composite_subscription subscriptions;
};

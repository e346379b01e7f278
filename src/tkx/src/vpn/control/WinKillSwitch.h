// The kill switch on Windows: keeps the user's on/off choice and turns the controller's
// notifications into the daemon's requests, EnableKillswitch (the daemon runs the firewall
// program) and DisableKillswitch (it ends it), and asks IsKillswitchEnabled when told to. Each
// request runs on a worker of its own, so a release never waits behind an engage still on its
// way; what the daemon answered goes to the answer handler. Which request is needed when, and
// what to do about an answer, is the controller's connection owner's to decide. Address lists
// are not used and lock-down is not implemented.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "daemon/RepeatedWarning.h"
#include "rx/rx.h"
#include "vpn/IKillSwitchController.h"
#include "vpn/control/IndependentRequests.h"

class Tkxd;

class WinKillSwitch : public IKillSwitchController {
 public:
    // How long its end waits for the requests still on their way (a release among them).
    static constexpr std::chrono::milliseconds kEndWait = IndependentRequests::kEndWait;

    // Requests go to `tkxd` (required) on worker threads of `worker`.
    explicit WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker = rx::serialize_new_thread());
    // The program ends: the requests on their way are waited for, at most kEndWait, so a last
    // release reaches the daemon; what is left then ends unobserved.
    ~WinKillSwitch() override;

    void updateAllowedAddresses(const std::vector<std::string>& allowed) override;
    void onConnecting(const std::vector<std::string>& allowed) override;
    void onConnected(const ConnectionInfo& info, const std::vector<std::string>& allowed) override;
    void release() override;
    void releaseIfEnabled() override;
    void onDisconnecting() override;
    void onDisconnected() override;
    void setEnabled(bool enabled) override;
    void setLockDown(bool lockDown) override;
    void refreshAllowedAddresses(const std::vector<std::string>& allowed) override;
    void shutdown() override;
    void spareNotification() override;
    void onConnectionLost() override;
    void learnDaemonState() override;
    void setAnswerHandler(std::function<void(const connection::KillSwitchAnswer&)> handler) override;

    // Asks the daemon to start the kill switch.
    bool engage();
    // Asks the daemon to stop the kill switch, engaged or not.
    bool disengage();

    // An engage was sent and no release since.
    bool isEngaged() const;
    bool isEnabled() const;

 private:
    void send(connection::Request request);
    void answered(connection::Request request, bool ok, const std::string& failure);

    const std::shared_ptr<Tkxd> tkxd_;
    mutable std::mutex mutex_;  // guards the fields below
    bool enabled_ = false;
    bool engaged_ = false;  // an engage was sent and no release since
    std::function<void(const connection::KillSwitchAnswer&)> onAnswer_;
    RepeatedWarning engageFailures_;
    RepeatedWarning releaseFailures_;
    // Last: its end, first in the destructor, waits for the requests that may still reach the
    // fields above.
    IndependentRequests requests_;
};

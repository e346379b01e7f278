// The kill switch on Windows: keeps the user's on/off choice and turns the controller's
// notifications into the daemon's two requests, EnableKillswitch (the daemon runs the firewall
// program) and DisableKillswitch (it ends it). Address lists are not used and lock-down is not
// implemented. Requests go out one at a time in the order they were asked for, so the daemon
// ends in the state of the last notification; no notification waits for the daemon. An engage
// the daemon refuses or fails while blocking is still wanted is reported and tried again; the
// block is told missing until it is up or no longer wanted.
#pragma once

#include <chrono>
#include <memory>

#include "rx/rx.h"
#include "vpn/IKillSwitchController.h"

class Tkxd;

class WinKillSwitch : public IKillSwitchController {
 public:
    // How long after a failed engage it is tried again.
    static constexpr std::chrono::milliseconds kEngageRetryDelay{5000};

    // Requests go to `tkxd` (required) on worker threads of `worker`, one after the other.
    explicit WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker = rx::serialize_new_thread(),
                           std::chrono::milliseconds engageRetryDelay = kEngageRetryDelay);
    // Requests still queued are dropped; one already with the daemon ends unobserved.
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
    void setEngageFailureHandler(std::function<void(std::exception_ptr)> handler) override;
    void setBlockMissingHandler(std::function<void(bool missing)> handler) override;

    // Asks the daemon to start the kill switch unless it is engaged already; false then.
    bool engage();
    // Asks the daemon to stop the kill switch, engaged or not.
    bool disengage();

    bool isEngaged() const;
    bool isEnabled() const;

 private:
    struct State;
    enum class When { Always, Enabled };
    bool engage(When when);
    bool disengage(When when);

    std::shared_ptr<State> state_;
};

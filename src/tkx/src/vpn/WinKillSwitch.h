// The kill switch on Windows: keeps the user's on/off choice and turns the controller's
// notifications into the daemon's requests, EnableKillswitch (the daemon runs the firewall
// program) and DisableKillswitch (it ends it), and asks IsKillswitchEnabled once at the start.
// Address lists are not used and lock-down is not implemented. Requests go out one at a time in
// the order they were asked for, so the daemon ends in the state of the last notification; no
// notification waits for the daemon. It knows the block it wants, whether the daemon confirmed
// it, and what is still on its way: an engage the daemon refuses or fails while the block is
// still wanted is told missing and tried again until it is up or no longer wanted; a release
// that fails is tried again while no block is wanted.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "rx/rx.h"
#include "vpn/IKillSwitchController.h"

class Tkxd;

class WinKillSwitch : public IKillSwitchController {
 public:
    // How long after a failed request it is tried again.
    static constexpr std::chrono::milliseconds kRetryDelay{5000};
    // How long its end waits for the requests still on their way (a release among them).
    static constexpr std::chrono::milliseconds kEndWait{5000};

    // Requests go to `tkxd` (required) on worker threads of `worker`, one after the other; the
    // wait before a retry runs on `retryClock` (by default on `worker`).
    explicit WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker = rx::serialize_new_thread(),
                           std::chrono::milliseconds retryDelay = kRetryDelay,
                           std::optional<rx::coordination> retryClock = std::nullopt);
    // The program ends: a block wanted or up is released, and the requests on their way are
    // waited for, at most kEndWait; what is left then ends unobserved.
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
    rx::observable<bool> blockReady() override;
    void learnDaemonState(bool keepForConnect) override;
    void releaseHeld() override;
    rx::observable<bool> requestsSent(std::chrono::milliseconds bound) override;
    void setBlockMissingHandler(std::function<void(bool missing)> handler) override;

    // Asks the daemon to start the kill switch unless it is engaged already; false then.
    bool engage();
    // Asks the daemon to stop the kill switch, engaged or not.
    bool disengage();

    // An engage is on its way or in force (no release since).
    bool isEngaged() const;
    // The daemon confirmed the block wanted now.
    bool isBlockConfirmed() const;
    bool isEnabled() const;

 private:
    struct State;
    enum class When { Always, Enabled };
    bool engage(When when);
    bool disengage(When when);

    std::shared_ptr<State> state_;
};

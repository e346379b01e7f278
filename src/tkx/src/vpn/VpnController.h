// VPN control: turns the user's connect and disconnect into a tunnel run by one of the
// back-ends, retries a failed attempt every 5 seconds until it is cancelled, relays the
// back-ends' states into one status stream, and keeps the kill switch, the route split by
// country and split tunnelling by application in step with that state. Every road to the
// kill switch passes here: an attempt under the kill switch installs no tunnel before the
// daemon confirmed the block, a reconnect raises the block before the old tunnel goes, and
// the daemon's own state (a block or a tunnel an ended program left) is learnt at the start.
//
// The operations are called on the GUI thread (updateAllowedAddresses on any thread). Work
// that waits for the daemon runs on worker threads; handlers of the account data run where the
// repository delivers and the status relay where the back-end publishes. Work still running
// when the controller goes away finds it gone and does nothing more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rx/rx.h"
#include "vpn/IVpnController.h"
#include "vpn/SerialRequests.h"
#include "vpn/StatusStream.h"
#include "vpn/VpnBackendRegistry.h"
#include "vpn/WorkInFlight.h"

class ISettingsRepository;
class ITKXRepository;
class ISplitTunnelController;
struct Config;

// Where the controller's work runs and what its registry is made of; the defaults serve the
// program, tests replace them.
struct VpnControllerSetup {
    VpnBackendFactories factories = standardVpnBackendFactories();
    // Attempts, disconnects and daemon requests: each subscription gets a thread of its own.
    rx::coordination worker = rx::serialize_new_thread();
    // The clock of the 5-second wait between attempts.
    rx::coordination retryClock = rx::serialize_new_thread();
};

class VpnController : public IVpnController, public std::enable_shared_from_this<VpnController> {
 public:
    static constexpr std::chrono::seconds kRetryDelay{5};
    static constexpr int kRefreshAfterConnectMs = 30000;
    // How long the user's disconnect waits for its release to reach the daemon (a quit follows it).
    static constexpr std::chrono::seconds kReleaseWait{5};
    // How often the daemon is asked whether it is there while a connection depends on it, or
    // while it could not be reached.
    static constexpr std::chrono::seconds kDaemonWatchInterval{2};
    // How long a disconnect waits for a back-end connect still under way to end.
    static constexpr std::chrono::seconds kBackendConnectWait{15};

    // Make it with std::make_shared: its pipelines reach it through a weak reference.
    // Every service is required; a missing one is std::invalid_argument. Puts the stored
    // kill-switch choice in force and asks the daemon for the block an ended program may have
    // left, before anything can connect.
    VpnController(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                  std::shared_ptr<ISplitTunnelController> splitTunnel, VpnControllerSetup setup = {});
    ~VpnController() override;

    void initialize() override;
    void deinitialize() override;
    rx::observable<StatusPack> status() override;
    rx::observable<bool> killSwitchBlockMissing() override;
    rx::observable<bool> daemonAvailable() override;
    void connect(bool alreadyRunning) override;
    rx::observable<bool> disconnect() override;
    void reconnect() override;
    rx::observable<bool> disconnectAndReleaseKillSwitch() override;
    void userRequestedConnect() override;
    void refreshAllowedAddresses() override;
    rx::observable<bool> restoreConnection() override;
    rx::observable<bool> checkConnection() override;
    rx::observable<PROTOCOL_STATUS> currentStatus() override;
    void setKillSwitchEnabled(bool enabled) override;
    void setLockDownEnabled(bool enabled) override;
    void releaseHeldBlock() override;
    void setPreferSavedLocation(bool prefer) override;
    bool preferSavedLocation() const override;
    void updateAllowedAddresses() override;
    void updateRouteSplitRu() override;
    void updateRouteSplitCn() override;
    void disableRouteSplit() override;
    rx::observable<bool> initializeSplitTunneling() override;
    rx::observable<bool> disableSplitTunneling() override;

    // The back-end in use (null before one was chosen, or when its id has none) and its id.
    std::shared_ptr<IVpn> backend() const;
    int currentBackendId() const;
    // Makes the back-end of `id` current and relays its status stream; the same id again
    // keeps the subscription it has.
    void setCurrentBackend(int id);
    int routeSplitMode() const { return routeSplitMode_.load(); }
    const VpnBackendRegistry& registry() const { return *registry_; }

 private:
    using Weak = std::weak_ptr<VpnController>;

    // A child of `subscriptions_` for one pipeline, so deinitialize ends it.
    rx::composite_subscription track();
    ISettingsRepository& settings() const;
    ITKXRepository& repository() const;
    IKillSwitchController& killSwitch() const;
    std::vector<std::string> allowedAddresses(const Config& config) const;

    // Lifecycle and status relay.
    void onStartupConfig(const Config& config);
    void statusHandler(const StatusPack& pack);
    void onConnectedConfig(const Config& config);
    // The daemon link: a connection that depends on a daemon gone is not shown as up.
    void watchDaemon();
    void onDaemonAvailability(bool available);
    // Every back-end lets go of the DNS-leak protection it holds for a connection not running.
    void dropLeakProtection();

    // Attempts.
    // An attempt is known by its number; cancelling one makes its number stale, so work of
    // it still under way on a worker notifies and publishes nothing more. 0: restoring a
    // running connection, which nothing cancels.
    rx::observable<bool> attempt(bool alreadyRunning, std::uint64_t id);
    rx::observable<bool> connectWithCachedConfig(bool alreadyRunning, std::uint64_t id);
    rx::observable<bool> selectAndConnect(const Config& config, bool alreadyRunning, std::uint64_t id);
    rx::observable<bool> handleConnectError(rx::error_ptr error, std::uint64_t id);
    bool isLive(std::uint64_t id) const;  // mutex_ held
    // Makes `lifetime` the attempt in progress, ending the one before; returns its number.
    std::uint64_t beginAttempt(const rx::composite_subscription& lifetime);
    void cancelAttempt();
    // The back-end ids, the current one first.
    std::vector<int> backendIdsCurrentFirst() const;
    // The disconnect, with `then` run after the controller's own steps at its end.
    rx::observable<bool> disconnectThen(std::function<void()> then);
    void afterDisconnect();

    // Route split and split tunnelling: the daemon requests nobody waits for, sent one after
    // the other in the order they were made. `forConnection`: it belongs to the connection
    // of the moment and is dropped when, by its turn, that connection has ended.
    void sendInOrder(std::function<rx::observable<bool>()> request, bool forConnection,
                     std::function<void(bool)> onAnswer, std::function<void(rx::error_ptr)> onError);
    void applyRouteSplitMode(int mode);
    void updateRouteSplit(bool cn);
    void startRouteSplit(const std::vector<std::string>& cidrs);
    void stopRouteSplit();
    void chooseRouteSplitMode(const std::optional<Config>& config);
    void onGeoListsUpdated();

    std::unique_ptr<VpnBackendRegistry> registry_;
    const rx::coordination worker_;
    const rx::coordination retryClock_;
    SerialRequests daemonRequests_;
    // Back-end connects under way: an attempt cancelled while its back-end connects still makes
    // its tunnel, which the disconnect must find to take down.
    const std::shared_ptr<WorkInFlight> backendConnects_ = std::make_shared<WorkInFlight>();

    bool initialized_ = false;  // GUI thread only
    StatusStream status_;
    // Told one value at a time by the kill switch, from its threads.
    rx::subjects::behavior<bool> killSwitchBlockMissing_{false};
    rx::composite_subscription subscriptions_;
    // Disconnects under way: they outlive deinitialize (a sign-out disconnects first), not the
    // controller.
    rx::composite_subscription disconnects_;
    std::atomic<bool> preferSavedLocation_{false};
    std::atomic<int> routeSplitMode_{0};

    mutable std::mutex mutex_;  // guards the fields below
    int currentBackendId_ = 0;
    rx::composite_subscription backendStatusSubscription_;
    rx::composite_subscription connectSubscription_;
    std::uint64_t attempt_ = 0;  // the number of the attempt in progress, if any
    // CONNECTED was left because the daemon could not be reached, when the attempt number was
    // this: once the daemon answers again, the tunnel is looked at, unless the user connected
    // or disconnected meanwhile.
    std::optional<std::uint64_t> daemonLostAt_;
};

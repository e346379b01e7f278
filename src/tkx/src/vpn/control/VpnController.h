// VPN control: turns the user's connect and disconnect into a tunnel run by one of the
// back-ends, retries a failed attempt every 5 seconds until it is stopped, shows one status, and
// keeps the kill switch, the route split by country and split tunnelling by application in step
// with the connection.
//
// The connection's state has one owner, ConnectionMachine: every source (the page, the tray,
// the service's stop, location and protocol changes, the kill-switch choice, the back-ends'
// states, the daemon's answers and its link, the retry waits, sign-in and sign-out, the start,
// the end) reaches it as an event, and the events are taken one at a time, in order
// (EventSerializer). This class turns the sources into events and carries out the effects each
// transition returns: the attempts' work, the teardown, the kill switch's requests, the waits.
//
// The operations are called on the GUI thread (updateAllowedAddresses on any thread). Work that
// waits for the daemon runs on worker threads and reports back as an event; work still running
// when the controller goes away finds it gone and does nothing more. Such work never keeps the
// controller while it waits: letting go of the controller is its end, whatever runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/Config.h"
#include "rx/rx.h"
#include "vpn/IVpnController.h"
#include "vpn/WorkInFlight.h"
#include "vpn/backends/RequestGate.h"
#include "vpn/control/DnsLeakSwitch.h"
#include "vpn/control/EventSerializer.h"
#include "vpn/control/SerialRequests.h"
#include "vpn/control/StatusStream.h"
#include "vpn/control/VpnBackendRegistry.h"
#include "vpn/owner/ConnectionMachine.h"

class ISettingsRepository;
class ITKXRepository;
class ISplitTunnelController;

// Where the controller's work runs and what its registry is made of; the defaults serve the
// program, tests replace them.
struct VpnControllerSetup {
    VpnBackendFactories factories = standardVpnBackendFactories();
    // Attempts, disconnects and daemon requests: each subscription gets a thread of its own.
    rx::coordination worker = rx::serialize_new_thread();
    // The clock of the waits: between attempts, before a refused kill-switch or DNS-leak request
    // is asked again, and before a tunnel's DNS-leak protection.
    rx::coordination retryClock = rx::serialize_new_thread();
    std::chrono::milliseconds retryDelay{5000};  // VpnController::kRetryDelay
    // A refused engage (or DNS-leak protection refused) is asked again after this wait.
    std::chrono::milliseconds blockRetryDelay{5000};
    // A refused release is asked again after this wait, doubled for each refusal in a row up to
    // releaseRetryLimit: the block may hold the user's traffic, so the first retry comes soon,
    // and a daemon that keeps refusing is not asked without end at the same pace.
    std::chrono::milliseconds releaseRetryDelay{1000};
    std::chrono::milliseconds releaseRetryLimit{60000};
    // A request whose call failed (the link dropped) may still be carried out by the daemon for
    // this long; until then it counts as on its way.
    std::chrono::milliseconds strayWait{5000};
    // Who follows the owner's steps: each event, what followed from it and the state after (a
    // test keeps the record of a run). None in the program.
    std::function<void(const connection::Event&, const std::vector<connection::Effect>&,
                       const connection::ConnectionState&)>
        ownerStep;
};

class VpnController : public IVpnController, public std::enable_shared_from_this<VpnController> {
 public:
    static constexpr std::chrono::seconds kRetryDelay{5};
    static constexpr int kRefreshAfterConnectMs = 30000;
    // How long a stop's caller waits, after the teardown, for the release to reach the daemon
    // (a quit follows it).
    static constexpr std::chrono::seconds kReleaseWait{5};
    // How long a disconnect or a new connect waits for a back-end connect or attach still under way.
    static constexpr std::chrono::seconds kBackendConnectWait{15};
    // The start's look for a tunnel an ended program left, when the daemon did not answer it (it
    // was restarting as the program started): asked again after each pause until this long after
    // the first asking began, before nothing found counts. A daemon that lets calls run out is
    // not asked again.
    static constexpr std::chrono::milliseconds kStartCheckPause{1000};
    static constexpr std::chrono::milliseconds kStartCheckFor{4000};
    // How long the end waits for the controller's own requests still on their way (the route
    // split's and split tunnelling's, the start's look at the back-ends).
    static constexpr std::chrono::seconds kEndWait{5};
    // How long the quit's end waits at most for its last release to be answered, beyond the stray
    // wait of an engage whose call failed.
    static constexpr std::chrono::seconds kEndReleaseWait{5};

    // Make it with std::make_shared. Every service is required; a missing one is
    // std::invalid_argument. Puts the stored kill-switch choice in force and asks the daemon
    // for the block an ended program may have left, before anything can connect.
    VpnController(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                  std::shared_ptr<ISplitTunnelController> splitTunnel, VpnControllerSetup setup = {});
    // The end: a block of ours is let go (its request waited for by the kill switch); a tunnel
    // that runs is left to the next start, which finds it, with its DNS-leak protection. Requests
    // of the controller's own on their way are waited for (kEndWait); none goes out after it.
    ~VpnController() override;

    void beginSession() override;
    void initialize() override;
    void deinitialize() override;
    rx::observable<StatusPack> status() override;
    rx::observable<bool> killSwitchBlockMissing() override;
    rx::observable<bool> killSwitchReleaseFailing() override;
    rx::observable<bool> daemonAvailable() override;
    rx::observable<ConnectionLoss> connectionLoss() override;
    void connect(bool alreadyRunning) override;
    rx::observable<bool> disconnect() override;
    void reconnect() override;
    rx::observable<bool> disconnectAndReleaseKillSwitch() override;
    rx::observable<EndLeft> endAndReleaseKillSwitch() override;
    void userRequestedConnect() override;
    void connectAtStart() override;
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

    // The back-end whose status is relayed (null before one was chosen, or when its id has none)
    // and its id: the one the connection's owner last connected or attached with.
    std::shared_ptr<IVpn> backend() const;
    int currentBackendId() const;
    // Makes the back-end of `id` the one whose status is relayed; the same id again keeps the
    // subscription it has. The owner's connects and attaches call it; tests may too.
    void setCurrentBackend(int id);
    int routeSplitMode() const { return routeSplitMode_.load(); }
    const VpnBackendRegistry& registry() const { return *registry_; }
    // A copy of the connection owner's state, for tests and log lines.
    connection::ConnectionState connectionState() const;
    // Whether no work the owner started is still under way: no attempt step, teardown, attach or
    // check, no kill-switch or DNS-leak request unanswered, no route-split or split-tunnel request
    // waiting or on its way, no back-end poll or tool run on its way. Waits (timers) do not count.
    bool settled() const;
    // As a program killed at this moment: nothing more is handled or done, not even the end's
    // steps; what runs is left running.
    void haltForTesting();

 private:
    using Weak = std::weak_ptr<VpnController>;

    // What an attempt chose; the steps after it use the choice of their attempt.
    struct Choice {
        std::uint64_t attempt = 0;
        Config config;
        ServerLocation location;
        ConnectionPreset preset;
        std::string server;
        std::vector<std::string> allowed;
    };

    rx::composite_subscription track();
    ISettingsRepository& settings() const;
    ITKXRepository& repository() const;
    IKillSwitchController& killSwitch() const;
    std::vector<std::string> allowedAddresses(const Config& config) const;
    void connectAddresses(const Config& config);

    // The owner: events in, effects out.
    void post(connection::Event event, EventSerializer::Wait wait = EventSerializer::Wait::No);
    void handle(const connection::Event& event);
    void run(const connection::Effect& effect);

    // The effects.
    void prepare(std::uint64_t attempt);
    void connectBackend(std::uint64_t attempt, int backend);
    void attach(std::uint64_t attempt, int backend);
    void teardown(int backend);
    void callSwitch(connection::SwitchCall call);
    void checkTunnels(bool forStart);
    void answerStart(connection::Found found);
    void arm(const connection::Arm& arm);
    void cancel(connection::Timer timer);
    std::chrono::milliseconds delayOf(const connection::Arm& arm) const;
    void connectedWork();
    void afterDisconnect();
    void settleStops(bool bounded);
    // Who waits for the end's last release hears what may be left behind the program.
    void answerEnd(const EndLeft& left);
    EndLeft endLeftNow() const;
    void settleStopsAfterQueuedRequests();
    // The stops' waiters taken from the controller: each answered once, at deliver() or as it goes.
    struct StopOutcome {
        std::mutex m;  // guards waiters
        std::vector<rx::subscriber<bool>> waiters;
        rx::error_ptr error;
        ~StopOutcome();
        void deliver();
    };
    std::shared_ptr<StopOutcome> takeStops();

    // The steps of the attempt's work that run on workers.
    Choice choose(const Config& config, std::uint64_t attempt) const;
    void storeChoice(Choice choice);
    std::optional<Choice> choiceOf(std::uint64_t attempt) const;
    void relayStatus(const StatusPack& pack);
    // Starts work on a worker thread; it counts as under way until it ends.
    void startWork(std::function<rx::observable<bool>()> work, std::function<void(rx::error_ptr)> onError);
    // A back-end's connect or attach: given the controller and its ticket among the connects under way.
    // Given by value: work that waits lets go of the controller meanwhile.
    using BackendWork = std::function<rx::observable<bool>(std::shared_ptr<VpnController>, std::uint64_t)>;
    void startBackendWork(std::uint64_t attempt, BackendWork work);
    // What the look for a running tunnel asks, taken from the controller so that the look does
    // not keep it: the back-ends (held by the registry, each asked through the request gate,
    // which the end closes) in their order, the one followed, the services it reads.
    struct TunnelLook {
        std::vector<std::pair<int, std::weak_ptr<IVpn>>> backends;
        int current = 0;
        std::shared_ptr<ITKXRepository> repository;
        std::shared_ptr<ISettingsRepository> settings;
        std::shared_ptr<RequestGate> gate;
    };
    TunnelLook tunnelLook() const;
    // The tunnel a back-end runs (up, or still being made) and that back-end's id, the saved
    // protocol's back-end asked first. Asks the daemon; when none was found and a back-end could not
    // tell, "unknown" with that back-end's id (`unanswered`); `ended`: the end came, nothing more
    // was asked.
    struct FoundTunnel {
        connection::Found found = connection::Found::None;
        int backend = 0;
        bool unanswered = false;
        bool ended = false;
    };
    static FoundTunnel findTunnel(const TunnelLook& look);
    rx::observable<bool> stop();

    void onStartupConfig(const Config& config);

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
    const VpnControllerSetup timings_;
    SerialRequests daemonRequests_;
    // The controller's own daemon requests made on other threads (the queued ones above, the
    // start's look at the back-ends) go out only inside it; the end closes it and waits for
    // those inside.
    const std::shared_ptr<RequestGate> requestGate_ = std::make_shared<RequestGate>();
    DnsLeakSwitch leakSwitch_;
    // Back-end connects and attaches under way: an attempt stopped while its back-end connects
    // still makes its tunnel, which the teardown must find to take down.
    const std::shared_ptr<WorkInFlight> backendConnects_ = std::make_shared<WorkInFlight>();
    // Teardowns under way: the end waits for them, so that none reaches the daemon after it.
    const std::shared_ptr<WorkInFlight> teardowns_ = std::make_shared<WorkInFlight>();

    bool initialized_ = false;  // GUI thread only
    StatusStream status_;
    rx::subjects::behavior<bool> killSwitchBlockMissing_{false};
    rx::subjects::behavior<bool> killSwitchReleaseFailing_{false};
    rx::subjects::behavior<ConnectionLoss> connectionLoss_{ConnectionLoss::None};
    // The account-data streams and the work of the signed-in session; deinitialize ends them.
    rx::composite_subscription subscriptions_;
    // The owner's work (attempts, teardowns, checks) and its waits: they outlive a sign-out,
    // which may need them, not the controller.
    rx::composite_subscription work_;
    // Shared with the work, which counts itself out without the controller.
    const std::shared_ptr<std::atomic<int>> workUnderWay_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> preferSavedLocation_{false};
    std::atomic<int> routeSplitMode_{0};

    mutable std::mutex machineMutex_;  // guards machine_
    connection::ConnectionMachine machine_;
    // The events reach the machine through it; the destructor ends it before the rest goes.
    std::shared_ptr<EventSerializer> events_;

    mutable std::mutex mutex_;  // guards the fields below
    int currentBackendId_ = 0;
    rx::composite_subscription backendStatusSubscription_;
    std::optional<Choice> choice_;
    std::vector<std::string> connectAllowed_;  // the allowed addresses of the user's last connect
    std::map<connection::Timer, rx::composite_subscription> waits_;
    // Who waits for the start's check, while it is under way.
    std::vector<rx::subscriber<bool>> startWaiters_;
    bool startChecking_ = false;
    // Who waits for the end of a stop, and the failure of the last teardown.
    std::vector<rx::subscriber<bool>> stopWaiters_;
    rx::error_ptr teardownError_;
    rx::composite_subscription stopBound_;  // the release's wait after a teardown
    // Who waits for the end's last release (the quit).
    std::vector<rx::subscriber<EndLeft>> endWaiters_;
    std::string lastStatusError_;  // the back-end's failure last logged
};

// The tunnel back-end of the two WireGuard-family protocols, "VexLink" (id 2) and "VexLink
// Random" (id 3, AmneziaWG). It runs no tunnel itself: it writes the tunnel's configuration
// file, has the daemon install it as a tunnel service with the protocol's tunnel manager,
// watches the tunnel through the daemon running the protocol's status tool and reports every
// answer, named by the attempt whose tunnel it is. A tunnel an ended program left running is
// found by its configuration file, whatever its name, and attached to. DNS-leak protection around
// it is the controller's; its delay after the handshake is this back-end's.
//
// The object lives on the GUI thread with its timers and the watch of the tunnel service, which
// follows the service manager's change notifications (nothing wakes while the tunnel stays up).
// connect and disconnect do their work on the thread that subscribes; daemon calls run on worker
// threads and are reported there; results that change the object are taken under its guard, so
// work still running when it goes finds it gone. A disconnect ends the polls and tool runs on
// their way first.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/service_watch.h"
#include "daemon/TaskStatusPack.h"
#include "system/ConfigFileWriter.h"
#include "vpn/IVpn.h"
#include "vpn/VpnServices.h"
#include "vpn/WorkInFlight.h"
#include "vpn/backends/OwnerGuard.h"
#include "vpn/backends/RequestGate.h"
#include "vpn/backends/TunnelBackendSetup.h"

class ISettingsRepository;
class TunnelLogFile;

class Wireguard : public QObject, public IVpn {
    Q_OBJECT

 public:
    // The tunnel tool's polls: often while the tunnel installed here waits for its handshake,
    // so that it shows soon after the daemon has it; at the slower pace while a tunnel found
    // running is confirmed.
    static constexpr int kConnectingPollIntervalMs = 250;
    static constexpr int kPollIntervalMs = 2000;
    static constexpr int kWaitIntervalMs = 500;
    // DNS-leak protection goes on this long after the handshake.
    static constexpr int kDnsLeakDelayMs = 1000;
    static constexpr int kTunnelNameAttempts = 3;
    // How long a disconnect waits for the installation of the tunnel service still under way.
    static constexpr std::chrono::seconds kInstallWait{15};
    // How long a disconnect waits for a poll or tool run on its way.
    static constexpr std::chrono::seconds kRequestWait{5};

    // protocolId: VPN_PROTOCOL_VEXLINK or VPN_PROTOCOL_VEXLINK_RANDOM (its tools and service
    // names). Make it on the GUI thread.
    // Every service is required; a missing one is std::invalid_argument.
    Wireguard(int protocolId, VpnServices services, TunnelBackendSetup setup = TunnelBackendSetup::standard(),
              QObject* parent = nullptr);
    // Ends the work it started; a tunnel service that runs is left running.
    ~Wireguard() override;

    rx::observable<StatusPack> status() override;
    // alreadyRunning: attaches to the tunnel checkConnection found running; fails when there is
    // none (no tunnel is made then).
    rx::observable<bool> connect(const Config& config, const std::string& server, const ServerLocation& location,
                                 const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) override;
    rx::observable<bool> disconnect() override;
    // While idle, a tunnel service of this protocol left running for an earlier connection's
    // file becomes this back-end's tunnel first.
    rx::observable<bool> checkConnection(const Config& config) override;
    rx::observable<bool> tunnelStarted(const Config& config) override;
    ConnectionInfo connectionInfo() override;
    std::chrono::milliseconds leakProtectionDelay() const override;
    bool quiet() const override;

    // Installation (false) or teardown (true) of the tunnel service.
    virtual rx::observable<TaskStatusPack> manageTunnelService(bool remove);
    // Writes the tunnel's configuration file; throws when it cannot.
    virtual void writeTunnelConfig(QStringList allowedIps);
    virtual void logTunnelServiceState();
    virtual bool isTunnelServiceRunning();
    bool tunnelServiceGone(bool running);

    // One run of the status tool, read on the worker thread that ran it.
    rx::observable<PROTOCOL_STATUS> queryTunnelState();
    PROTOCOL_STATUS parseTunnelState(const TaskStatusPack& pack);

    // The install (0) or uninstall (1) command; each reply also dumps the manager's log.
    rx::observable<TaskStatusPack> tunnelServiceCommand(int operation);

    std::string tunnelName() const;
    std::string serviceName() const;
    const WireguardTools& tools() const { return tools_; }

 signals:
    void connected();
    void stopTimer();
    void disconnected();
    void startTimer();

 private:
    // The tunnel of the current connection: what connect stored and what the configuration
    // file made of it. Written by the connecting and installing threads, read by all.
    struct Session {
        std::string tunnelName = "vexlink";
        std::string serviceName;
        std::string serverAddress;
        ConnectionPreset preset;
        ServerLocation location;
        Config config;
        std::string dnsAddress;
        std::string configPath;  // the file written for this tunnel; empty until written
        ConnectionInfo connectionInfo;
    };

    rx::observable<bool> attach(const std::string& server, const ServerLocation& location,
                                const ConnectionPreset& preset, const Config& config, std::uint64_t attempt);
    void adoptRunningTunnel();
    void poll();
    // One answer of the status tool, on the worker that ran it: reported, with a failure first
    // when the tunnel being followed is gone.
    void onToolReport(const TaskStatusPack& pack, std::uint64_t attempt);
    // Watches the tunnel service once connected, then asks its state once.
    void startServiceWatch();
    void watchService();
    // One more run of the status tool once connected; nobody reads its answer.
    void runToolOnce();
    // The configuration file's writer, under the tunnel's own name; takes new tunnel names while
    // the file can only be made under a numbered one. Throws when none works.
    std::unique_ptr<ConfigFileWriter> openTunnelConfigFile();
    void publish(const StatusPack& pack);
    // The clean-up of earlier connections (a connect's first step): stops and deletes the services
    // of configuration files they left and deletes those files, on a thread that must not hold
    // the object meanwhile; the daemon calls end with `lifetime`. It has no public form: each of
    // the back-end's own daemon calls goes out from a connect or through the request gate.
    static void cleanupConfigFiles(const std::shared_ptr<Tkxd>& tkxd, const std::string& dataDir,
                                   const rx::composite_subscription& lifetime);
    // The manager's log dump: sent, and its output written, on subscription; it emits true
    // whether or not the dump worked.
    rx::observable<bool> logDump() const;
    Session session() const;

    const VpnServices services_;
    const std::shared_ptr<ISettingsRepository> settings_;
    const TunnelBackendSetup setup_;
    const WireguardTools tools_;
    const std::shared_ptr<TunnelLogFile> tunnelLog_;  // the manager's log dumps

    mutable std::mutex mutex_;  // guards session_, configWriter_, installSubscription_
    Session session_;
    std::unique_ptr<ConfigFileWriter> configWriter_;
    rx::composite_subscription installSubscription_;
    // Installations of a tunnel service under way: a teardown that overtook one would leave the
    // tunnel behind it running.
    const std::shared_ptr<WorkInFlight> installs_ = std::make_shared<WorkInFlight>();

    std::atomic<bool> active_{false};
    std::atomic<std::uint64_t> attempt_{0};  // the attempt whose tunnel is made or followed
    std::mutex publishMutex_;                // one report at a time
    rx::subjects::subject<StatusPack> statusSubject_;
    rx::composite_subscription subscriptions_;
    const std::shared_ptr<RequestGate> requests_ = std::make_shared<RequestGate>();
    const std::shared_ptr<OwnerGuard> guard_ = std::make_shared<OwnerGuard>();

    // GUI thread only.
    QTimer pollTimer_;
    QTimer waitTimer_;
    ServiceWatch serviceWatch_;
    std::atomic<bool> pollInFlight_{false};
    // The poll interval startTimer starts with; set by connect, which runs on a worker thread.
    std::atomic<int> pollIntervalMs_{kConnectingPollIntervalMs};
};

// The tunnel back-end of "VexLink TLS Plus" (id 4). It runs no tunnel code: each connect writes
// the TLS tunnel core's configuration file and has the daemon start the core with it; while the
// tunnel is meant to run it asks the daemon for the tunnel's state (at once when the start is
// taken, then every 250 ms while CONNECTING and every 500 ms otherwise) and reports every answer,
// named by the attempt whose tunnel it is. DNS-leak protection around it is the controller's.
//
// The object lives on the GUI thread with its timer. connect, disconnect and checkConnection
// work on the thread that subscribes; every status request runs on a worker thread, at most one
// being out at a time, and is reported there; a disconnect ends the requests on their way first.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/SingBoxSettings.h"
#include "daemon/Tkxd.h"
#include "system/ConfigFileWriter.h"
#include "vpn/IVpn.h"
#include "vpn/VpnServices.h"
#include "vpn/backends/OwnerGuard.h"
#include "vpn/backends/RequestGate.h"
#include "vpn/backends/TunnelBackendSetup.h"

class ISettingsRepository;

class Xray : public QObject, public IVpn {
    Q_OBJECT

 public:
    // The tunnel's state is asked for often while it is CONNECTING, so that CONNECTED shows
    // soon after the core reaches it, and at the slower pace otherwise.
    static constexpr int kConnectingStatusIntervalMs = 250;
    static constexpr int kStatusIntervalMs = 500;
    // How long a disconnect waits for a status request on its way.
    static constexpr std::chrono::seconds kRequestWait{5};

    // Make it on the GUI thread.
    // Every service is required; a missing one is std::invalid_argument.
    explicit Xray(VpnServices services, TunnelBackendSetup setup = TunnelBackendSetup::standard(),
                  QObject* parent = nullptr);
    // Ends the status requests; the tunnel, if up, stays up.
    ~Xray() override;

    rx::observable<StatusPack> status() override;
    rx::observable<bool> connect(const Config& config, const std::string& server, const ServerLocation& location,
                                 const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) override;
    rx::observable<bool> disconnect() override;
    rx::observable<bool> checkConnection(const Config& config) override;
    rx::observable<bool> tunnelStarted(const Config& config) override;
    ConnectionInfo connectionInfo() override;
    bool quiet() const override;

    // The TLS tunnel core's program for this machine.
    std::string corePath() const;

 signals:
    void startVpnStatusCheck();
    void stopVpnStatusCheck();

 private:
    // Writes the configuration file and fills the start request (connect's body).
    SingBoxSettings writeConfigAndStart(const Config& config, const std::string& server, const ServerLocation& location,
                                        const ConnectionPreset& preset);
    void pollStatus();
    // One answer, on the worker that asked: reported, and the pace of the polls set by it.
    void onDaemonStatus(const Tkxd::VpnStatus& status, std::uint64_t attempt);
    void startPolling();
    void stopPolling();
    void publish(const StatusPack& pack);

    const VpnServices services_;
    const std::shared_ptr<ISettingsRepository> settings_;
    const TunnelBackendSetup setup_;

    mutable std::mutex mutex_;  // guards the fields up to connectionInfo_
    std::string endpointHost_;
    ConnectionPreset preset_;
    std::unique_ptr<ConfigFileWriter> configWriter_;
    std::string configPath_;
    ConnectionInfo connectionInfo_;
    std::atomic<std::uint64_t> attempt_{0};  // the attempt whose tunnel is made or followed

    std::mutex publishMutex_;  // one report at a time
    rx::subjects::behavior<StatusPack> statusSubject_{StatusPack{DISCONNECTED, nullptr}};
    rx::composite_subscription subscriptions_;
    RequestGate requests_;
    const std::shared_ptr<OwnerGuard> guard_ = std::make_shared<OwnerGuard>();

    // GUI thread only.
    QTimer statusTimer_;
    std::atomic<bool> pollInFlight_{false};
};

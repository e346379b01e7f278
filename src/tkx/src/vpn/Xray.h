// The tunnel back-end of "VexLink TLS Plus" (id 4). It runs no tunnel code: each connect writes
// the TLS tunnel core's configuration file and has the daemon start the core with it; while the
// tunnel is meant to run it asks the daemon for the tunnel's state (at once when the start is
// taken, then every 250 ms while CONNECTING and every 500 ms otherwise) and publishes each change, and it has the
// daemon turn DNS-leak protection on at the first CONNECTED of a connection and off at disconnect
// (or when the controller drops it for a connection that was lost).
//
// The object lives on the GUI thread with its timer. connect, disconnect and checkConnection
// work on the thread that subscribes; every status request runs on a worker thread and its
// answer is taken on the GUI thread, at most one request being out at a time.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/SingBoxSettings.h"
#include "daemon/Tkxd.h"
#include "system/ConfigFileWriter.h"
#include "vpn/IVpn.h"
#include "vpn/OwnerGuard.h"
#include "vpn/SerialRequests.h"
#include "vpn/TunnelBackendSetup.h"
#include "vpn/VpnServices.h"

class ISettingsRepository;

class Xray : public QObject, public IVpn {
    Q_OBJECT

 public:
    // The tunnel's state is asked for often while it is CONNECTING, so that CONNECTED shows
    // soon after the core reaches it, and at the slower pace otherwise.
    static constexpr int kConnectingStatusIntervalMs = 250;
    static constexpr int kStatusIntervalMs = 500;
    // How long a disconnect waits for its DNS-leak-off request to be answered: a quit that
    // follows it would drop the request still queued and leave the block up.
    static constexpr std::chrono::seconds kDnsLeakOffWait{5};

    // Make it on the GUI thread.
    // Every service is required; a missing one is std::invalid_argument.
    explicit Xray(VpnServices services, TunnelBackendSetup setup = TunnelBackendSetup::standard(),
                  QObject* parent = nullptr);
    // Ends the status and DNS-leak requests; the tunnel, if up, stays up.
    ~Xray() override;

    rx::observable<StatusPack> status() override;
    rx::observable<bool> connect(const Config& config, const std::string& server, const ServerLocation& location,
                                 const ConnectionPreset& preset, bool alreadyRunning) override;
    rx::observable<bool> disconnect() override;
    rx::observable<bool> checkConnection(const Config& config) override;
    rx::observable<bool> tunnelStarted(const Config& config) override;
    ConnectionInfo connectionInfo() override;
    void dropLeakProtection() override;
    void renewLeakProtection() override;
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
    void onDaemonStatus(const Tkxd::VpnStatus& status, unsigned long generation);
    // Polling starts (or stops) for a new stretch: answers of an earlier one are dropped.
    // Attaching forgets the daemon's last state, so its first answer is published.
    void startPolling(bool attach);
    void stopPolling();
    void onTunnelStopped();
    void publish(const StatusPack& pack, bool always = false);
    void enableDnsLeakProtection();
    void disableDnsLeakProtection();

    const VpnServices services_;
    const std::shared_ptr<ISettingsRepository> settings_;
    const TunnelBackendSetup setup_;

    mutable std::mutex mutex_;  // guards the fields up to generation_
    std::string endpointHost_;
    ConnectionPreset preset_;
    std::unique_ptr<ConfigFileWriter> configWriter_;
    std::string configPath_;
    bool dnsLeakProtectionOn_ = false;
    ConnectionInfo connectionInfo_;
    bool tellFirstAnswer_ = false;  // the first answer is told even when it repeats the last state told
    int lastDaemonStatus_ = 0;  // the daemon's own state number; -1 before the first answer after a start or an attach
    std::string tunnelDns_;
    bool polling_ = false;
    unsigned long generation_ = 0;

    // Held from a state change to the publication it decides, so subscribers get the values in
    // the order the state changed, whichever thread changed it.
    std::recursive_mutex publishOrder_;
    rx::subjects::behavior<StatusPack> statusSubject_{StatusPack{DISCONNECTED, nullptr}};
    StatusPack lastPublished_{DISCONNECTED, nullptr};  // guarded by mutex_
    rx::composite_subscription subscriptions_;
    SerialRequests dnsLeakRequests_;
    const std::shared_ptr<OwnerGuard> guard_ = std::make_shared<OwnerGuard>();

    // GUI thread only.
    QTimer statusTimer_;
    bool pollInFlight_ = false;
};

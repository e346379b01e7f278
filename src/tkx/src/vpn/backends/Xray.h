// The tunnel back-end of "VexLink TLS Plus" (id 4). It runs no tunnel code: each connect writes
// the TLS tunnel core's configuration file and has the daemon start the core with it; while the
// tunnel is meant to run it asks the daemon for the tunnel's state (at once when the start is
// taken, then every 250 ms while CONNECTING and every 500 ms otherwise) and reports every answer,
// named by the attempt whose tunnel it is. DNS-leak protection around it is the controller's.
//
// connect, disconnect and checkConnection work on the thread that subscribes. The polls run on one
// worker the back-end keeps from the start of its polling to the disconnect (one thread for the
// whole connection, not one per poll; nothing of them reaches the GUI thread): one request at a
// time, each answer reported there; a disconnect ends the requests on their way first.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
    // How many answers look for the adapter of a tunnel address not found yet.
    static constexpr int kAdapterLooks = 10;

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

 private:
    // Writes the configuration file and fills the start request (connect's body).
    SingBoxSettings writeConfigAndStart(const Config& config, const std::string& server, const ServerLocation& location,
                                        const ConnectionPreset& preset);
    // Polls from now on on the kept worker (made when none is kept), the first one after `first`
    // (none yet without: the start's answer asks for it).
    void startPolling(std::optional<std::chrono::milliseconds> first);
    // No further poll; the kept worker ends once the poll it may be running has returned.
    void stopPolling();
    // The poll of the round `round` due at `due` (steady clock), on the kept worker.
    void schedulePoll(std::uint64_t round, std::chrono::steady_clock::time_point due);
    // One poll on the kept worker: the request, its answer reported, the next poll scheduled.
    void pollStatus(std::uint64_t round, const std::shared_ptr<OwnerGuard>& guard,
                    const std::shared_ptr<RequestGate>& requests, const std::shared_ptr<Tkxd>& tkxd);
    // One answer, on the worker that asked: reported; returns the pace of the next polls.
    std::chrono::milliseconds onDaemonStatus(const Tkxd::VpnStatus& status, std::uint64_t attempt);
    // Finds the adapter of the tunnel's address for connectionInfo().
    void lookUpAdapter(const std::string& address);
    void clearConnectionInfo();
    void publish(const StatusPack& pack);

    const VpnServices services_;
    const std::shared_ptr<ISettingsRepository> settings_;
    const TunnelBackendSetup setup_;

    mutable std::mutex mutex_;  // guards the fields up to adapterLooks_
    std::string endpointHost_;
    ConnectionPreset preset_;
    std::unique_ptr<ConfigFileWriter> configWriter_;
    std::string configPath_;
    ConnectionInfo connectionInfo_;
    std::string adapterAddress_;             // the tunnel address whose adapter is looked up for connectionInfo_
    int adapterLooks_ = 0;                   // the looks for it so far
    std::atomic<std::uint64_t> attempt_{0};  // the attempt whose tunnel is made or followed

    std::mutex publishMutex_;  // one report at a time
    rx::subjects::behavior<StatusPack> statusSubject_{StatusPack{DISCONNECTED, nullptr}};
    const std::shared_ptr<RequestGate> requests_ = std::make_shared<RequestGate>();
    const std::shared_ptr<OwnerGuard> guard_ = std::make_shared<OwnerGuard>();

    std::mutex pollMutex_;  // guards the fields below
    // The kept worker while polling; its lifetime ends with the polling.
    std::optional<rx::schedulers::worker> poller_;
    // Each start and stop of the polling begins a new round: a poll of an earlier round does nothing.
    std::uint64_t pollRound_ = 0;
    std::chrono::milliseconds pollInterval_{kConnectingStatusIntervalMs};
};

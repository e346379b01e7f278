// Stand-ins around VPN control for the controller's tests: a scripted account repository, a
// recording tunnel back-end, a recording split-tunnel controller, and a kill switch that
// records each notification and hands it on to the real Windows kill switch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "repository/ITKXRepository.h"
#include "rx/testing.h"
#include "vpn/IKillSwitchController.h"
#include "vpn/ISplitTunnelController.h"
#include "vpn/IVpn.h"
#include "vpn/control/WinKillSwitch.h"

namespace vpntest {

// Notes what was called, in order, from any thread.
class CallLog {
 public:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(call);
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    std::size_t count(const std::string& call) const;
    void clear() {
        std::lock_guard<std::mutex> lock(m_);
        calls_.clear();
    }

 private:
    mutable std::mutex m_;
    std::vector<std::string> calls_;
};

// Holds the threads that pass it while it is closed.
class Gate {
 public:
    void close() {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed_ = false;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        const int arrival = arrivals_++;
        ++waiting_;
        cv_.wait(lock, [this, arrival] { return !closed_ || through_.count(arrival) > 0; });
        --waiting_;
    }
    // Lets the one that came as the given arrival (counted from 0) through a closed gate.
    void letThrough(int arrival) {
        {
            std::lock_guard<std::mutex> lock(m_);
            through_.insert(arrival);
        }
        cv_.notify_all();
    }
    int waiting() const {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_;
    }

 private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
    int waiting_ = 0;
    int arrivals_ = 0;
    std::set<int> through_;
};

class FakeRepository : public ITKXRepository {
 public:
    // What cachedConfig and config deliver; config fails with the queued errors first, one per call.
    void setConfig(const Config& config);
    void failFreshConfig(rx::error_ptr error);
    void failCachedConfig(rx::error_ptr error);
    // As the repository before its first refresh: cachedConfig fails with MissingCacheEntry
    // until a fresh Config was delivered (and so stored).
    void startWithEmptyCache();
    void setCidrs(std::vector<std::string> ru, std::vector<std::string> cn);

    CallLog log;           // "cachedConfig", "config", "scheduleRefresh 30000", "cancelScheduledRefresh", ...
    Gate freshConfigGate;  // a fresh Config is requested only once it passes
    rx::subjects::behavior<std::optional<Config>> updates{std::nullopt};
    rx::testing::test_source<bool> geoLists;

    void startPeriodicRefresh() override {}
    rx::observable<bool> refreshData() override { return rx::observable<>::never<bool>(); }
    void stop() override {}
    rx::observable<AccountInfo> accountInfo() override { return rx::observable<>::never<AccountInfo>(); }
    rx::observable<AccountInfo> cachedAccountInfo() override { return rx::observable<>::never<AccountInfo>(); }
    rx::observable<AccountInfo> fetchAccountInfo() override { return rx::observable<>::never<AccountInfo>(); }
    rx::observable<std::optional<AccountInfo>> accountInfoUpdates() override {
        return rx::observable<>::never<std::optional<AccountInfo>>();
    }
    rx::observable<Config> config() override;
    rx::observable<Config> cachedConfig() override;
    rx::observable<Config> fetchConfig() override { return config(); }
    rx::observable<std::optional<Config>> configUpdates() override;
    rx::observable<PromoInfo> applyPromo(const std::string&) override { return rx::observable<>::never<PromoInfo>(); }
    rx::observable<bool> registerPush(const std::string&, const std::string&) override {
        return rx::observable<>::never<bool>();
    }
    rx::observable<bool> dropPush(const std::string&, const std::string&) override {
        return rx::observable<>::never<bool>();
    }
    rx::observable<std::string> supportPopupText() override { return rx::observable<>::never<std::string>(); }
    rx::observable<std::string> aboutText() override { return rx::observable<>::never<std::string>(); }
    rx::observable<std::string> supportBackgroundText() override { return rx::observable<>::never<std::string>(); }
    rx::observable<std::string> subnetSplitMainSwitchText() override { return rx::observable<>::never<std::string>(); }
    rx::observable<std::string> subnetSplitMainTooltipText() override { return rx::observable<>::never<std::string>(); }
    rx::observable<bool> loadCachedData() override { return rx::observable<>::never<bool>(); }
    void clearCache() override {}
    void scheduleRefresh(int msec) override { log.add("scheduleRefresh " + std::to_string(msec)); }
    void cancelScheduledRefresh() override { log.add("cancelScheduledRefresh"); }
    rx::observable<std::vector<std::string>> ruCidrs() override;
    rx::observable<std::vector<std::string>> cnCidrs() override;
    rx::observable<bool> geoListsUpdated() override;

 private:
    mutable std::mutex m_;
    Config config_;
    std::deque<rx::error_ptr> freshErrors_;
    rx::error_ptr cachedError_;
    bool cacheEmpty_ = false;
    std::vector<std::string> ru_, cn_;
};

// A tunnel back-end whose state the test publishes, and whose connect does what the test
// scripted (by default: publishes CONNECTED and emits true).
class FakeBackend : public IVpn {
 public:
    struct ConnectCall {
        std::string server;
        std::string location;
        ConnectionPreset preset;
        bool alreadyRunning = false;
    };

    // The next `times` connects fail with `error`.
    void failConnect(rx::error_ptr error, int times = 1);
    void failDisconnect(rx::error_ptr error);
    void setUp(bool up) { up_ = up; }
    // The next `times` checks for a running tunnel fail, as when the daemon does not answer.
    void failChecks(int times) { checkFailures_ = times; }
    // Whether a successful connect publishes CONNECTED itself (else the test does).
    void setReportsConnected(bool reports) { reportsConnected_ = reports; }
    std::vector<ConnectCall> connects() const;
    int disconnects() const { return disconnects_.load(); }

    rx::testing::test_source<StatusPack> states;
    CallLog log;          // "connected" as a connect succeeds, "disconnect" as a disconnect begins
    Gate connectGate;     // a connect answers only once it passes
    Gate disconnectGate;  // a disconnect answers only once it passes
    Gate checkGate;       // a check for a running tunnel answers only once it passes

    // The states the test pushes, named by the latest connect's attempt unless they name one.
    rx::observable<StatusPack> status() override;
    rx::observable<bool> connect(const Config& config, const std::string& server, const ServerLocation& location,
                                 const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) override;
    rx::observable<bool> disconnect() override;
    rx::observable<bool> checkConnection(const Config&) override;
    ConnectionInfo connectionInfo() override { return ConnectionInfo{"vexlinkfake", "198.18.0.2", "", 0, 0, ""}; }

 private:
    mutable std::mutex m_;
    std::vector<ConnectCall> connects_;
    std::deque<rx::error_ptr> connectErrors_;
    rx::error_ptr disconnectError_;
    std::atomic<int> disconnects_{0};
    std::atomic<bool> up_{false};
    std::atomic<int> checkFailures_{0};
    std::atomic<bool> reportsConnected_{true};
    std::atomic<std::uint64_t> attempt_{0};
};

class RecordingSplitTunnel : public ISplitTunnelController {
 public:
    CallLog log;          // "initialize", "disable"
    Gate initializeGate;  // an initialization is made only once it passes
    Gate disableGate;     // a disable is made only once it passes
    rx::observable<bool> disableSplitTunneling() override;
    rx::observable<bool> initializeSplitTunneling() override;
    void spareNotification() override { log.add("spare"); }
};

// Records "onConnecting [addresses...]" and the like, then hands the call to the real switch.
class RecordingKillSwitch : public IKillSwitchController {
 public:
    explicit RecordingKillSwitch(std::shared_ptr<Tkxd> tkxd) : real(std::move(tkxd)) {}

    CallLog log;
    WinKillSwitch real;

    void updateAllowedAddresses(const std::vector<std::string>& a) override;
    void onConnecting(const std::vector<std::string>& a) override;
    void onConnected(const ConnectionInfo& info, const std::vector<std::string>& a) override;
    void release() override;
    void releaseIfEnabled() override;
    void onDisconnecting() override;
    void onDisconnected() override;
    void setEnabled(bool enabled) override;
    void setLockDown(bool lockDown) override;
    void refreshAllowedAddresses(const std::vector<std::string>& a) override;
    void shutdown() override;
    void spareNotification() override;
    void onConnectionLost() override;
    void learnDaemonState() override;
    void setAnswerHandler(std::function<void(const connection::KillSwitchAnswer&)> handler) override {
        real.setAnswerHandler(std::move(handler));
    }
};

}  // namespace vpntest

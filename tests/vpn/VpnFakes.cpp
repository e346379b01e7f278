/*
 * Plays the parts around VPN control by script and records what was asked of them. Most of the
 * fakes' work sits inside defer, so log entries, gates and scripted errors take effect at each
 * subscription rather than when the method is called. Gates are passed without holding the
 * object's mutex, which lets a test change the script or read the records while a worker is held.
 * The kill switch recorder works differently: it notes each notification at the call and forwards
 * it at once.
 */
#include "VpnFakes.h"

#include "repository/MissingCacheEntry.h"

#include <algorithm>
#include <stdexcept>

namespace vpntest {

namespace {

std::string joined(const std::string& name, const std::vector<std::string>& list) {
    std::string out = name;
    for (const auto& a : list) out += " " + a;
    return out;
}

}  // namespace

std::size_t CallLog::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(m_);
    return std::count(calls_.begin(), calls_.end(), call);
}

void FakeRepository::setConfig(const Config& config) {
    std::lock_guard<std::mutex> lock(m_);
    config_ = config;
}

void FakeRepository::failFreshConfig(rx::error_ptr error) {
    std::lock_guard<std::mutex> lock(m_);
    freshErrors_.push_back(error);
}

// Unlike the queued fresh errors, this one stays and fails every later cachedConfig until it is
// replaced; a null error clears it.
void FakeRepository::failCachedConfig(rx::error_ptr error) {
    std::lock_guard<std::mutex> lock(m_);
    cachedError_ = error;
}

void FakeRepository::startWithEmptyCache() {
    std::lock_guard<std::mutex> lock(m_);
    cacheEmpty_ = true;
}

void FakeRepository::setCidrs(std::vector<std::string> ru, std::vector<std::string> cn) {
    std::lock_guard<std::mutex> lock(m_);
    ru_ = std::move(ru);
    cn_ = std::move(cn);
}

rx::observable<Config> FakeRepository::config() {
    return rx::observable<>::defer([this]() -> rx::observable<Config> {
        // Logged before the gate, so a test can see that a request has begun while it is still
        // held.
        log.add("config");
        freshConfigGate.pass();
        // Locked only after the gate, so a setConfig or failFreshConfig made while the request was
        // held still decides its answer.
        std::lock_guard<std::mutex> lock(m_);
        if (!freshErrors_.empty()) {
            auto error = freshErrors_.front();
            freshErrors_.pop_front();
            return rx::observable<>::error<Config>(error);
        }
        // Reached only on success; a failed refresh leaves an empty cache empty.
        cacheEmpty_ = false;
        return rx::observable<>::just(config_);
    });
}

rx::observable<Config> FakeRepository::cachedConfig() {
    return rx::observable<>::defer([this]() -> rx::observable<Config> {
        log.add("cachedConfig");
        std::lock_guard<std::mutex> lock(m_);
        // A scripted error wins over the empty cache, so a test that sets both sees the scripted
        // one.
        if (cachedError_) return rx::observable<>::error<Config>(cachedError_);
        if (cacheEmpty_)
            return rx::observable<>::error<Config>(std::make_exception_ptr(MissingCacheEntry("hosts-win")));
        return rx::observable<>::just(config_);
    });
}

// The entry is made at the call, even if nobody subscribes. `updates` is a behavior subject, so a
// new subscriber first receives its current value, nullopt until the test publishes a Config.
rx::observable<std::optional<Config>> FakeRepository::configUpdates() {
    log.add("configUpdates");
    return updates.get_observable();
}

// Read at subscription, so lists set after the call but before subscribing are the ones delivered.
// Nothing is logged for either CIDR list.
rx::observable<std::vector<std::string>> FakeRepository::ruCidrs() {
    return rx::observable<>::defer([this] {
        std::lock_guard<std::mutex> lock(m_);
        return rx::observable<>::just(ru_);
    });
}

rx::observable<std::vector<std::string>> FakeRepository::cnCidrs() {
    return rx::observable<>::defer([this] {
        std::lock_guard<std::mutex> lock(m_);
        return rx::observable<>::just(cn_);
    });
}

rx::observable<bool> FakeRepository::geoListsUpdated() {
    log.add("geoListsUpdated");
    return geoLists.get_observable();
}

// Adds to errors already queued; each connect takes one from the front. A count of zero or less
// queues nothing.
void FakeBackend::failConnect(rx::error_ptr error, int times) {
    std::lock_guard<std::mutex> lock(m_);
    for (int i = 0; i < times; ++i) connectErrors_.push_back(error);
}

rx::observable<bool> FakeBackend::checkConnection(const Config&) {
    // This runs at the call, not at subscription, so a closed checkGate holds the thread that
    // calls checkConnection.
    checkGate.pass();
    // fetch_sub returns the value before the subtraction. After failChecks(2) the checks see 2 and
    // 1 and fail; the third sees 0, leaves -1 and succeeds, and the reset below keeps the counter
    // from sinking further.
    if (checkFailures_.fetch_sub(1) > 0)
        return rx::observable<>::error<bool>(std::make_exception_ptr(std::runtime_error("the daemon did not answer")));
    checkFailures_ = 0;
    return rx::observable<>::just(up_.load());
}

// Stays in force for every later disconnect, whereas a connect error is used up by one connect.
void FakeBackend::failDisconnect(rx::error_ptr error) {
    std::lock_guard<std::mutex> lock(m_);
    disconnectError_ = error;
}

std::vector<FakeBackend::ConnectCall> FakeBackend::connects() const {
    std::lock_guard<std::mutex> lock(m_);
    return connects_;
}

rx::observable<StatusPack> FakeBackend::status() {
    // As a real back-end names the attempt its reports are about: the latest connect's.
    return states.get_observable().map([this](StatusPack pack) {
        // An attempt of 0 means the test named none. The number is read as the pack is delivered,
        // so a state pushed after a second connect began carries the second attempt.
        if (pack.attempt == 0) pack.attempt = attempt_.load();
        return pack;
    });
}

rx::observable<bool> FakeBackend::connect(const Config&, const std::string& server, const ServerLocation& location,
                                          const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) {
    // Copied now because the reference parameters may be gone by the time someone subscribes.
    ConnectCall call{server, location.code, preset, alreadyRunning};
    return rx::observable<>::defer([this, call, attempt]() -> rx::observable<bool> {
        rx::error_ptr error;
        // Set before the gate, so states the test pushes while this connect is held already carry
        // its attempt.
        attempt_ = attempt;
        {
            // Recorded in a scope of its own, so the mutex is free again before the gate and
            // connects() can show a held connect.
            std::lock_guard<std::mutex> lock(m_);
            connects_.push_back(call);
        }
        connectGate.pass();
        {
            std::lock_guard<std::mutex> lock(m_);
            // Looked up after the gate, so a failConnect made while this connect was held applies
            // to it.
            if (!connectErrors_.empty()) {
                error = connectErrors_.front();
                connectErrors_.pop_front();
            }
        }
        if (error) return rx::observable<>::error<bool>(error);
        log.add("connected");
        // Published without the mutex: a subscriber may run right here and call connects() or
        // failConnect(), which would deadlock on it. CONNECTED goes out before the connect itself
        // emits true.
        if (reportsConnected_) states.on_next(StatusPack{CONNECTED, nullptr});
        return rx::observable<>::just(true);
    });
}

rx::observable<bool> FakeBackend::disconnect() {
    return rx::observable<>::defer([this]() -> rx::observable<bool> {
        // Counted and logged before the gate, so both show that a disconnect has begun, not that
        // it has finished.
        ++disconnects_;
        log.add("disconnect");
        disconnectGate.pass();
        std::lock_guard<std::mutex> lock(m_);
        if (disconnectError_) return rx::observable<>::error<bool>(disconnectError_);
        return rx::observable<>::just(true);
    });
}

rx::observable<bool> RecordingSplitTunnel::disableSplitTunneling() {
    return rx::observable<>::defer([this] {
        // The gate comes before the entry here, so "disable" in the log means the call got
        // through; a held one shows only in disableGate.waiting(). Initialization follows the same
        // order.
        disableGate.pass();
        log.add("disable");
        return rx::observable<>::just(true);
    });
}

rx::observable<bool> RecordingSplitTunnel::initializeSplitTunneling() {
    return rx::observable<>::defer([this] {
        initializeGate.pass();
        log.add("initialize");
        return rx::observable<>::just(true);
    });
}

// As in the notifications below, the entry is made before the real switch acts, so it is there
// already when any effect of the call can be seen.
void RecordingKillSwitch::updateAllowedAddresses(const std::vector<std::string>& a) {
    log.add(joined("updateAllowedAddresses", a));
    real.updateAllowedAddresses(a);
}
void RecordingKillSwitch::onConnecting(const std::vector<std::string>& a) {
    log.add(joined("onConnecting", a));
    real.onConnecting(a);
}
void RecordingKillSwitch::onConnected(const ConnectionInfo& info, const std::vector<std::string>& a) {
    log.add(joined("onConnected " + info.interfaceName, a));
    real.onConnected(info, a);
}
void RecordingKillSwitch::release() {
    log.add("release");
    real.release();
}
// The entry tells that the call was made, not whether a release followed. Anything `real` calls on
// itself bypasses this recorder and adds no "release" entry.
void RecordingKillSwitch::releaseIfEnabled() {
    log.add("releaseIfEnabled");
    real.releaseIfEnabled();
}
void RecordingKillSwitch::onDisconnecting() {
    log.add("onDisconnecting");
    real.onDisconnecting();
}
void RecordingKillSwitch::onDisconnected() {
    log.add("onDisconnected");
    real.onDisconnected();
}
void RecordingKillSwitch::setEnabled(bool enabled) {
    log.add(enabled ? "setEnabled true" : "setEnabled false");
    real.setEnabled(enabled);
}
void RecordingKillSwitch::setLockDown(bool lockDown) {
    log.add(lockDown ? "setLockDown true" : "setLockDown false");
    real.setLockDown(lockDown);
}
void RecordingKillSwitch::refreshAllowedAddresses(const std::vector<std::string>& a) {
    log.add(joined("refreshAllowedAddresses", a));
    real.refreshAllowedAddresses(a);
}
void RecordingKillSwitch::shutdown() {
    log.add("shutdown");
    real.shutdown();
}
void RecordingKillSwitch::spareNotification() {
    log.add("spareNotification");
    real.spareNotification();
}
void RecordingKillSwitch::onConnectionLost() {
    log.add("onConnectionLost");
    real.onConnectionLost();
}
// The log holds only calls going in: the answer handler is given straight to `real`, so answers
// reach it without an entry here.
void RecordingKillSwitch::learnDaemonState() {
    log.add("learnDaemonState");
    real.learnDaemonState();
}

}  // namespace vpntest

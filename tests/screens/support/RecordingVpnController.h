// A VPN controller that records what the pages ask of it and publishes the statuses the test
// gives it. Called on the test's GUI thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "vpn/IVpnController.h"

namespace screenstest {

// The publish and set methods feed behavior subjects, and the overridden streams hand those
// subjects to the pages. Such a subject repeats its latest value to a new subscriber, so a page
// made after a publication still receives it. Commands go the other way, into calls. That vector
// has no lock, so whatever appends to it has to stay on one thread, while the split-tunnel
// counters are atomic for the worker that subscribes them.
class RecordingVpnController : public IVpnController {
 public:
    // Every call, in order: "userRequestedConnect", "connect(false)", "disconnectAndReleaseKillSwitch",
    // "reconnect", "updateRouteSplitCn", "updateRouteSplitRu", "disableRouteSplit", "setPreferSavedLocation(true)".
    std::vector<std::string> calls;
    // Written by setPreferSavedLocation and answered by preferSavedLocation. A test may preset it
    // directly, which leaves nothing in calls.
    bool preferSaved = false;
    // What currentStatus answers.
    PROTOCOL_STATUS current = DISCONNECTED;
    // The split-tunnel requests, counted where they are subscribed (a worker thread).
    std::atomic<int> splitTunnelInitializations{0};
    std::atomic<int> splitTunnelDisables{0};

    // Leaves current as it was: a test whose page also asks currentStatus has to set that field
    // too, or the two answers differ.
    void publish(PROTOCOL_STATUS status, std::exception_ptr error = nullptr) {
        statuses.get_subscriber().on_next(StatusPack{status, error});
    }
    int count(const std::string& call) const;

    rx::observable<StatusPack> status() override { return statuses.get_observable(); }
    void setKillSwitchBlockMissing(bool missing) { blockMissing.get_subscriber().on_next(missing); }
    void setKillSwitchReleaseFailing(bool failing) { releaseFailing.get_subscriber().on_next(failing); }
    rx::observable<bool> killSwitchBlockMissing() override { return blockMissing.get_observable(); }
    rx::observable<bool> killSwitchReleaseFailing() override { return releaseFailing.get_observable(); }
    void setDaemonAvailable(bool available) { daemon.get_subscriber().on_next(available); }
    rx::observable<bool> daemonAvailable() override { return daemon.get_observable(); }
    void setConnectionLoss(ConnectionLoss value) { loss.get_subscriber().on_next(value); }
    rx::observable<ConnectionLoss> connectionLoss() override { return loss.get_observable(); }
    void connect(bool alreadyRunning) override { calls.push_back(alreadyRunning ? "connect(true)" : "connect(false)"); }
    // Asking for the observable records nothing yet; the entry appears in calls once it is
    // subscribed, see record.
    rx::observable<bool> disconnect() override { return record("disconnect"); }
    void reconnect() override { calls.push_back("reconnect"); }
    rx::observable<bool> disconnectAndReleaseKillSwitch() override { return record("disconnectAndReleaseKillSwitch"); }
    void userRequestedConnect() override { calls.push_back("userRequestedConnect"); }
    void setPreferSavedLocation(bool prefer) override {
        preferSaved = prefer;
        calls.push_back(prefer ? "setPreferSavedLocation(true)" : "setPreferSavedLocation(false)");
    }
    bool preferSavedLocation() const override { return preferSaved; }
    void updateRouteSplitRu() override { calls.push_back("updateRouteSplitRu"); }
    void updateRouteSplitCn() override { calls.push_back("updateRouteSplitCn"); }
    void disableRouteSplit() override { calls.push_back("disableRouteSplit"); }

    // Leaves no entry in calls, like deinitialize and updateAllowedAddresses, so a test cannot
    // count these.
    void initialize() override {}
    void deinitialize() override {}
    void refreshAllowedAddresses() override { calls.push_back("refreshAllowedAddresses"); }
    rx::observable<bool> restoreConnection() override { return rx::observable<>::just(true); }
    rx::observable<bool> checkConnection() override { return rx::observable<>::just(false); }
    // The value is copied when this method is called, not at subscription: an observable obtained
    // earlier keeps the old status after current changes.
    rx::observable<PROTOCOL_STATUS> currentStatus() override { return rx::observable<>::just(current); }
    void setKillSwitchEnabled(bool on) override {
        calls.push_back(on ? "setKillSwitchEnabled(true)" : "setKillSwitchEnabled(false)");
    }
    void setLockDownEnabled(bool on) override {
        calls.push_back(on ? "setLockDownEnabled(true)" : "setLockDownEnabled(false)");
    }
    void updateAllowedAddresses() override {}
    rx::observable<bool> initializeSplitTunneling() override { return counted(splitTunnelInitializations); }
    rx::observable<bool> disableSplitTunneling() override { return counted(splitTunnelDisables); }

 private:
    // The deferred body runs once per subscription: an observable subscribed twice adds 2, one
    // left unsubscribed adds 0. It holds a reference to a member counter, so the controller must
    // outlive every subscription made from it.
    rx::observable<bool> counted(std::atomic<int>& counter) {
        return rx::observable<>::defer([&counter] {
            ++counter;
            return rx::observable<>::just(true);
        });
    }
    // The call is recorded when the page subscribes, as the real controller acts then.
    rx::observable<bool> record(const char* name) {
        // Keeps this and the bare pointer, not a copy of the text: the controller must still exist
        // at subscription, and name must be a string literal or live as long.
        return rx::observable<>::defer([this, name] {
            calls.push_back(name);
            return rx::observable<>::just(true);
        });
    }
    // The starting values describe a quiet program: no missing block, no failing release, the
    // daemon available, no loss. A subscriber receives them at once, before the test publishes
    // anything.
    rx::subjects::behavior<StatusPack> statuses{StatusPack{}};
    rx::subjects::behavior<bool> blockMissing{false};
    rx::subjects::behavior<bool> releaseFailing{false};
    rx::subjects::behavior<bool> daemon{true};
    rx::subjects::behavior<ConnectionLoss> loss{ConnectionLoss::None};
};

}  // namespace screenstest

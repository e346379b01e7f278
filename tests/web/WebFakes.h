// A VPN controller that counts the allowed-address updates the web executer asks for.
#pragma once

#include "vpn/IVpnController.h"

#include <atomic>

namespace webtest {

// Does nothing but count. The streams a caller would watch stay silent, and the one-shot
// operations answer with a fixed value as soon as they are subscribed to, so no test has to wait
// for a VPN.
class RecordingVpnController : public IVpnController {
 public:
    // Atomic, so that a test may read the count while another thread raises it.
    std::atomic<int> allowedAddressUpdates{0};

    void initialize() override {}
    void deinitialize() override {}
    // Never emits, completes or fails, so a subscriber sees no status change at all.
    rx::observable<StatusPack> status() override { return rx::observable<>::never<StatusPack>(); }
    rx::observable<bool> killSwitchBlockMissing() override { return rx::observable<>::never<bool>(); }
    void connect(bool) override {}
    rx::observable<bool> disconnect() override { return rx::observable<>::just(true); }
    void reconnect() override {}
    rx::observable<bool> disconnectAndReleaseKillSwitch() override { return rx::observable<>::just(true); }
    void userRequestedConnect() override {}
    // Counts like a plain update: one refresh and one update together make 2.
    void refreshAllowedAddresses() override { updateAllowedAddresses(); }
    rx::observable<bool> restoreConnection() override { return rx::observable<>::just(true); }
    rx::observable<bool> checkConnection() override { return rx::observable<>::just(false); }
    // Unlike status(), this gives one value, DISCONNECTED, and completes.
    rx::observable<PROTOCOL_STATUS> currentStatus() override { return rx::observable<>::just(DISCONNECTED); }
    void setKillSwitchEnabled(bool) override {}
    void setLockDownEnabled(bool) override {}
    void setPreferSavedLocation(bool) override {}
    bool preferSavedLocation() const override { return false; }
    void updateAllowedAddresses() override { ++allowedAddressUpdates; }
    void updateRouteSplitRu() override {}
    void updateRouteSplitCn() override {}
    void disableRouteSplit() override {}
    rx::observable<bool> initializeSplitTunneling() override { return rx::observable<>::just(true); }
    rx::observable<bool> disableSplitTunneling() override { return rx::observable<>::just(true); }
};

}  // namespace webtest

// What the home page's presenter calls on its view.
#pragma once

#include <string>

#include "records/Config.h"

// A word under the connection's state about what keeps it from being made or guarded.
enum class HomeNotice {
    None,
    // A kill switch the user counts on could not be put up and is being tried again.
    KillSwitchMissing,
    // The VPN service (the daemon) cannot be reached, for a short while so far: it may be
    // starting again by itself, and is awaited.
    ServiceAwaited,
    // The VPN service (the daemon) has not been reachable for a long while.
    ServiceMissing,
    // The connection dropped and is being made again.
    ConnectionLost,
    // ... and the kill switch holds the traffic back until it is.
    ConnectionLostTrafficHeld,
    // The VPN service has not let the kill switch's block go yet; it is asked again.
    KillSwitchReleaseFailing,
};

class IHomeView {
 public:
    virtual ~IHomeView() = default;
    // The location shown: its code (the flag's key) and its name in the user's language.
    virtual void setLocation(const ServerLocation& location) = 0;
    // A PROTOCOL_STATUS value: the caption and the switch's state.
    virtual void setStatus(int status) = 0;
    // The notice shown under the connection's state, in words, while it lasts.
    virtual void setNotice(HomeNotice notice) = 0;
    // While the VPN service cannot be reached, a connection under way waits for it: its caption
    // says so (the switch stays as the user set it).
    virtual void setWaitingForService(bool waiting) = 0;
    virtual void setPaid(bool paid) = 0;
    virtual void setSubscriptionText(const std::string& text) = 0;
    virtual void showBusyIndicator() = 0;
    virtual void hideBusyIndicator() = 0;
    virtual void setSubnetSplitVisible(bool visible) = 0;
    virtual void setSubnetSplitEnabled(bool enabled) = 0;
    virtual void setShowSubnetSplitTooltip(bool show) = 0;
    virtual void setSubnetSplitMainSwitchText(const std::string& text) = 0;
    virtual void setSubnetSplitMainSwitchTooltip(const std::string& text) = 0;
};

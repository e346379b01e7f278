// Split tunnelling by application: applies the user's saved choice through the daemon, or
// turns it off. Each observable makes its daemon call when subscribed, on that thread.
#pragma once

#include "rx/rx.h"

class ISplitTunnelController {
 public:
    virtual ~ISplitTunnelController() = default;

    // Removes the per-application split; emits the daemon's ok.
    virtual rx::observable<bool> disableSplitTunneling() = 0;
    // Applies the split the settings ask for ("All Apps" is the same as disabling it).
    virtual rx::observable<bool> initializeSplitTunneling() = 0;
    virtual void spareNotification() = 0;
};

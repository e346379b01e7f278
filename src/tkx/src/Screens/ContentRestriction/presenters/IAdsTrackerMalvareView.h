// What the content-restriction page's presenter calls on its view.
#pragma once

class IAdsTrackerMalvareView {
 public:
    virtual ~IAdsTrackerMalvareView() = default;
    // A change was stored while connected: the user should reconnect (asked once per visit).
    virtual void showReconnectHint() = 0;
};

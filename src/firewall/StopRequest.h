// How the firewall programs are stopped: the daemon asks (SIGTERM here, a console
// control event on Windows), the event loop ends, and main removes the filters.
#pragma once

// While it lives, a stop request ends the application's event loop; requests that come
// before the loop runs end it as soon as it starts. Make it after the Qt application
// object and let it go before that object does.
class StopRequest {
 public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;
};

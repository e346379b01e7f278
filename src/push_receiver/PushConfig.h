// The push receiver's deployment values at run time: the push project's
// identifiers and the addresses of the push services. Everything is fixed at
// build time; only a loopback build (the one the tests and the demo use) takes
// the simulator's ports and its CA bundle from the environment.
#pragma once

#include "PushConfigValues.h"

#include <chrono>
#include <string>

namespace push_config {

using namespace push_config_values;

struct Endpoints {
    std::string checkinBase;        // "https://<host>", the check-in and GCM registration host
    std::string installationsBase;  // "https://<host>/v1"
    std::string registrationsBase;  // "https://<host>/v1"
    std::string fcmSendBase;        // "https://<host>", start of the web-push endpoint
    std::string mcsHost;
    int mcsPort = 0;
    // Extra trust anchors (PEM) for every TLS peer; empty: the system's store.
    std::string caBundlePath;
    std::chrono::milliseconds mcsSilenceLimit{0};
};

// Resolved once, on first use. In a loopback build the environment variables
// TKXFB_PUSH_HTTPS_PORT, TKXFB_PUSH_MCS_PORT, TKXFB_PUSH_CA_BUNDLE and
// TKXFB_PUSH_SILENCE_MS are read; hosts stay 127.0.0.1 whatever they say.
const Endpoints& endpoints();

}  // namespace push_config

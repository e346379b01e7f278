/*
 * Puts together the service addresses once and hands out the same object afterwards. resolve joins
 * the fixed hosts with an optional port suffix; only a build with TKXFB_LOOPBACK_ENDPOINTS reads
 * the environment, through env and envPort. The result sits in a function-local static, so later
 * changes to the environment have no effect.
 */
#include "PushConfig.h"

#include <cstdlib>
#include <string>

namespace push_config {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable gives a null pointer, which std::string must not be built from; unset and
    // empty look alike to callers.
    return v ? std::string(v) : std::string();
}

// A port number from the environment, or `fallback` when absent or invalid.
int envPort(const char* name, int fallback) {
    const std::string text = env(name);
    // The limit of five digits keeps std::stoi from overflowing: "70000" passes here and is
    // refused by the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
    const int port = std::stoi(text);
    return port > 0 && port < 65536 ? port : fallback;
}

Endpoints resolve() {
    Endpoints e;
    std::string httpsPort;
    e.mcsPort = kMcsPort;
    e.mcsSilenceLimit = std::chrono::milliseconds(kMcsSilenceLimitMs);
#if TKXFB_LOOPBACK_ENDPOINTS
    const int port = envPort("TKXFB_PUSH_HTTPS_PORT", 0);
    // Port 8443 gives the suffix ":8443"; with 0 it stays empty and the URLs name no port.
    if (port) httpsPort = ":" + std::to_string(port);
    e.mcsPort = envPort("TKXFB_PUSH_MCS_PORT", kMcsPort);
    e.caBundlePath = env("TKXFB_PUSH_CA_BUNDLE");
    const std::string silence = env("TKXFB_PUSH_SILENCE_MS");
    if (!silence.empty() && silence.size() < 10 && silence.find_first_not_of("0123456789") == std::string::npos)
        e.mcsSilenceLimit = std::chrono::milliseconds(std::stoll(silence));
#endif
    e.checkinBase = std::string("https://") + kCheckinHost + httpsPort;
    e.installationsBase = std::string("https://") + kInstallationsHost + httpsPort + "/v1";
    e.registrationsBase = std::string("https://") + kRegistrationsHost + httpsPort + "/v1";
    e.fcmSendBase = std::string("https://") + kFcmSendHost + httpsPort;
    e.mcsHost = kMcsHost;
    return e;
}

}  // namespace

const Endpoints& endpoints() {
    static const Endpoints resolved = resolve();
    return resolved;
}

}  // namespace push_config

/*
 * Derives the choices for one connection attempt from the Config and the saved settings, keeping
 * no state between calls except each thread's random generator. resolvePreset builds on
 * findLocation, because an automatic preset depends on the location, and buildAllowedAddresses
 * builds on both. Each call reads the settings afresh, so a setting changed between two calls can
 * make their results disagree.
 */
#include "vpn/control/ConnectionSelection.h"

#include <QDebug>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "records/VpnProtocolId.h"
#include "settings/ISettingsRepository.h"
#include "vpn/control/VpnLogging.h"

namespace {

const char* const kFallbackDnsServer = "10.254.254.254";

// Returns a pointer into config.locations, valid only while that vector lives unchanged; the first
// match wins when a code occurs twice.
const ServerLocation* locationWithCode(const Config& config, const std::string& code) {
    auto it = std::find_if(config.locations.begin(), config.locations.end(),
                           [&code](const ServerLocation& l) { return l.code == code; });
    return it == config.locations.end() ? nullptr : &*it;
}

// Seeded once per thread from the system's random device, so no lock guards it.
std::mt19937& threadGenerator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

}  // namespace

std::optional<ServerLocation> findLocation(const Config& config, ISettingsRepository& settings,
                                           bool preferSavedLocation) {
    if (config.locations.empty()) return std::nullopt;
    const ServerLocation* candidate = locationWithCode(config, settings.currentLocationCode());
    if (!candidate) candidate = &config.locations.front();
    // The recommendation overrides even a saved code that was found; an empty recommended code
    // leaves the candidate alone and logs nothing.
    if (!preferSavedLocation && !config.recommended_location.empty()) {
        if (const ServerLocation* recommended = locationWithCode(config, config.recommended_location))
            candidate = recommended;
        else
            qCWarning(tkxConnection) << "cannot find recommended location with code ="
                                     << QString::fromStdString(config.recommended_location);
    }
    return *candidate;
}

std::optional<ConnectionPreset> resolvePreset(const Config& config, ISettingsRepository& settings,
                                              bool preferSavedLocation) {
    std::optional<ConnectionPreset> preset = settings.findSavedPreset(config);
    if (!preset) return std::nullopt;
    if (preset->protocolId == VPN_PROTOCOL_AUTO) {
        auto location = findLocation(config, settings, preferSavedLocation);
        // With shadow_protocol 3 the key is 3; with 0, or without a location, it stays
        // VPN_PROTOCOL_AUTO.
        const int key = location && location->shadow_protocol != 0 ? location->shadow_protocol : VPN_PROTOCOL_AUTO;
        // at() throws for an unlisted key, and the check below gives an empty list the same
        // exception type, so front() never runs on an empty list.
        const auto& list = config.presets.at(key);
        if (list.empty()) throw std::out_of_range("no preset for protocol " + std::to_string(key));
        preset = list.front();
    }
    return preset;
}

std::string pickServer(const ServerLocation& location) {
    if (location.hosts.empty()) throw std::runtime_error("No server");
    // Both bounds are inclusive, so three hosts give indexes 0 to 2. Without the check above,
    // size() - 1 would wrap round for an empty list.
    std::uniform_int_distribution<std::size_t> index(0, location.hosts.size() - 1);
    return location.hosts[index(threadGenerator())];
}

std::vector<std::string> buildAllowedAddresses(const Config& config, ISettingsRepository& settings,
                                               bool preferSavedLocation, std::vector<std::string> apiAddresses) {
    std::vector<std::string> list = std::move(apiAddresses);
    if (auto location = findLocation(config, settings, preferSavedLocation))
        list.insert(list.end(), location->hosts.begin(), location->hosts.end());
    list.push_back(kFallbackDnsServer);
    // An exception from resolvePreset passes through to the caller, who then gets no list at all.
    if (auto preset = resolvePreset(config, settings, preferSavedLocation))
        if (!preset->dnsServer.empty()) list.push_back(preset->dnsServer);
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

RouteSplitMode routeSplitModeFor(const Config& config, ISettingsRepository& settings) {
    if (config.split_cn_allowed && settings.cnRouteSplit()) return ROUTE_SPLIT_CN;
    if (config.split_ru_allowed && settings.ruRouteSplit()) return ROUTE_SPLIT_RU;
    return ROUTE_SPLIT_NONE;
}

// How a connection attempt chooses from the account's Config: the location (the saved one, or
// the recommended one unless the user prefers the saved one), the preset (the saved one, with
// "Auto" resolved by the location's preferred protocol), one of the location's servers, the
// addresses the kill switch must leave reachable, and the route-split mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/Config.h"
#include "records/ConnectionPreset.h"

class ISettingsRepository;

// None when the Config has no locations. Otherwise the saved location (or the first of the
// list when the saved code is not in it), replaced by the recommended one unless
// `preferSavedLocation`; a recommended code that is not in the list is logged and ignored.
std::optional<ServerLocation> findLocation(const Config& config, ISettingsRepository& settings,
                                           bool preferSavedLocation);

// None when nothing is saved. "Auto" becomes the first preset listed under the protocol the
// location asks for (else under "Auto"); a protocol the Config does not list throws
// std::out_of_range.
std::optional<ConnectionPreset> resolvePreset(const Config& config, ISettingsRepository& settings,
                                              bool preferSavedLocation);

// One of the hosts, drawn uniformly with this thread's generator. Throws std::runtime_error
// "No server" for a location without hosts.
std::string pickServer(const ServerLocation& location);

// The API addresses, the location's hosts, "10.254.254.254" and the preset's DNS server,
// sorted by bytes and without repeats.
std::vector<std::string> buildAllowedAddresses(const Config& config, ISettingsRepository& settings,
                                               bool preferSavedLocation, std::vector<std::string> apiAddresses);

// Route split: 2 (CN) when the service allows it and the user asked for it, else 1 (RU) on the
// same terms, else 0. CN wins when both apply.
enum RouteSplitMode : int { ROUTE_SPLIT_NONE = 0, ROUTE_SPLIT_RU = 1, ROUTE_SPLIT_CN = 2 };
RouteSplitMode routeSplitModeFor(const Config& config, ISettingsRepository& settings);

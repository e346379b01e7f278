// Turns the six configuration replies into the Config that VPN control and the pages use:
// locations with absolute flag addresses, the presets per protocol, the protocols offered,
// the templates and tunnel settings, the DNS filter address.
#pragma once

#include <string>
#include <vector>

#include "records/Config.h"
#include "repository/HostResponse.h"
#include "repository/TunnelReplies.h"

class ISettingsRepository;

// The tunnel DNS server for the ads/trackers/malware settings; "10.254.254.254" with none
// (or without settings).
std::string dnsFilterAddress(const HostResponse& hosts, ISettingsRepository* settings);

// With the blocking settings (none: no blocking) and the current API domain (empty: flag
// addresses stay relative); never fails.
Config buildConfig(const HostResponse& hosts, const WgResponse& wg, const AWgResponse& awg,
                   const std::string& xrayTemplate, const std::vector<int>& xrayPorts, const ObfsT2sResponse& t2s,
                   ISettingsRepository* settings, const std::string& apiDomain);

// Where the tunnel programs lie in the application folder (run only by the daemon): the
// tunnel manager and status tool of each WireGuard-family protocol and the TLS tunnel
// core, in the folder of the machine's architecture and system generation.
#pragma once

#include <string>

struct MachineProfile {
    bool arm64 = false;
    bool is64Bit = true;
    bool windows10OrLater = true;

    // This machine, as the system information reports it.
    static MachineProfile current();
};

struct WireguardTools {
    std::string managerPath;      // installs and removes tunnel services, dumps the log
    std::string toolCommand;      // the status tool's path in double quotes
    std::string serviceNameBase;  // "WireGuardTunnel$" or "AmneziaWGTunnel$"
    std::string logPrefix;        // names the dumped log file
};

// For VPN_PROTOCOL_VEXLINK or VPN_PROTOCOL_VEXLINK_RANDOM; throws std::invalid_argument otherwise.
WireguardTools wireguardTools(int protocolId, const std::string& appDir, const MachineProfile& machine);

// The TLS tunnel core's program.
std::string tlsCorePath(const std::string& appDir, const MachineProfile& machine);

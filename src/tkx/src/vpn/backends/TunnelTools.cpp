/*
 * Picks program paths from the protocol and the machine by joining strings, without looking
 * whether the files exist. The WireGuard family also gets its service-name prefix and log name
 * here; the TLS core needs only a path.
 */
#include "vpn/backends/TunnelTools.h"

#include <stdexcept>

#include "records/VpnProtocolId.h"
#include "system/SystemInfo.h"

namespace {

// The service names the tunnel managers give: the parameter's trailing "vexlink" is the
// default tunnel name, not part of the prefix.
std::string serviceNameBase(const std::string& parameter) {
    // "WireGuardTunnel$vexlink" loses its last seven characters and gives "WireGuardTunnel$"; a
    // parameter without that tail gets a "$" added instead.
    const std::string tail = "vexlink";
    if (parameter.size() >= tail.size() && parameter.compare(parameter.size() - tail.size(), tail.size(), tail) == 0)
        return parameter.substr(0, parameter.size() - tail.size());
    return parameter + "$";
}

}  // namespace

// The values follow the field order of MachineProfile; all are bool, so reordering the fields
// would swap them without a compile error.
MachineProfile MachineProfile::current() { return {isArm64Machine(), is64BitCpu(), isWindows10OrLater()}; }

WireguardTools wireguardTools(int protocolId, const std::string& appDir, const MachineProfile& machine) {
    WireguardTools t;
    if (protocolId == VPN_PROTOCOL_VEXLINK) {
        // These tools come without an arm64 build; the x64 one runs there under emulation.
        const std::string folder = appDir + "/vexlink/0.5.3/" + (machine.is64Bit ? "x64" : "x86");
        t.managerPath = folder + "/tkxvexlink.exe";
        // Quoted here because the back-end hands it to the daemon as a whole command line;
        // managerPath stays bare, since fillCommand's formats add the quotes and a quote in a
        // value throws.
        t.toolCommand = "\"" + folder + "/tkxvl.exe\"";
        t.serviceNameBase = serviceNameBase("WireGuardTunnel$vexlink");
        t.logPrefix = "tkxwg";
    } else if (protocolId == VPN_PROTOCOL_VEXLINK_RANDOM) {
        const std::string folder = appDir + "/awg/" + (machine.arm64 ? "arm64" : machine.is64Bit ? "amd64" : "x86");
        t.managerPath = folder + "/tkxamneziawg.exe";
        t.toolCommand = "\"" + folder + "/tkxawg.exe\"";
        t.serviceNameBase = serviceNameBase("AmneziaWGTunnel$vexlink");
        t.logPrefix = "tkxawg";
    } else {
        throw std::invalid_argument("no WireGuard tools for protocol " + std::to_string(protocolId));
    }
    return t;
}

std::string tlsCorePath(const std::string& appDir, const MachineProfile& machine) {
    // The order decides: arm64 wins over the 64-bit flag, and the Windows generation matters only
    // for the remaining 64-bit machines.
    const char* arch = machine.arm64              ? "arm64/"
                       : !machine.is64Bit         ? "i386/"
                       : machine.windows10OrLater ? "amd64/"
                                                  : "amd64-legacy/";
    return appDir + "/tkxtlsplus/" + arch + "tkxtlsplus.exe";
}

// DNS-leak protection: while it holds, connections to port 53 leave only from the
// executables of the program's folder and through the tunnel adapters (also those that
// appear later), and IPv6 is blocked in both directions except loopback traffic.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "FirewallSession.h"
#include "TunnelPermits.h"

class DnsLeakGuard {
 public:
    // Opens the session, adds the program's sublayer, blocks IPv6 and permits loopback
    // (a loopback permit that fails is reported; the protection still holds).
    explicit DnsLeakGuard(std::ostream& errors);
    ~DnsLeakGuard();

    // False when the constructor could not put the IPv6 block in place (reported).
    bool installed() const { return installed_; }

    // The port-53 permits of one executable; nothing when it yields no application id.
    // True when both permits were added (a failed add is reported by the session).
    bool addDnsRules(const std::wstring& executablePath);
    // The port-53 blocks, once for the whole program. False (reported) when they failed.
    bool blockDns();
    // Port-53 permits for the tunnel adapters that have none yet (failed ones again).
    // True when every tunnel adapter found has its permits.
    bool rescanTunnelAdapters();

    const std::wstring& instanceName() const { return instanceName_; }
    const FirewallSession& session() const { return session_; }

 private:
    bool blockIpv6();

    std::ostream& errors_;
    FirewallSession session_;
    std::wstring instanceName_;
    bool installed_ = false;
    TunnelPermits tunnelPermits_;
};

// The kill switch: while it holds, traffic in and out is blocked, IPv4 and IPv6, except
// loopback traffic, traffic through the tunnel adapters (also those that appear later),
// the executables of the program's own folder, and the system services' DHCP, DNS, IKE
// and L2TP ports.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <QString>

#include "FirewallSession.h"
#include "TunnelPermits.h"

class KillSwitch {
 public:
    // `appDir` is the folder whose executables are let through; `errors` gets failures,
    // `out` the lines of ranges that do not parse.
    KillSwitch(QString appDir, std::ostream& errors, std::wostream& out);

    // Installs everything. False when protection could not be put in place (the engine,
    // the sublayer or a block filter failed); the reason has been reported. A permit that
    // fails only leaves more blocked: it is reported and the kill switch holds.
    bool start();
    // Permits the tunnel adapters not yet permitted, those whose permit failed included.
    // True when every tunnel adapter found has its permits.
    bool rescanTunnelAdapters();
    // Removes what start() added and closes the engine.
    void teardown();

    // The tunnel adapters seen so far, in the order found; the list only grows.
    const std::vector<std::uint64_t>& tunnelLuids() const { return tunnelLuids_; }
    const FirewallSession& session() const { return session_; }

    // The rule routines, in the order start() runs them. Each is true when all it adds is
    // in place; a failed add is reported by the session and the others are still added.
    // True when the adapter's IPv4 and IPv6 permits are both in place.
    bool permitTunnelAdapter(std::uint64_t luid);
    // False also when an executable yields no application id (it gets no permits).
    bool permitAppDirExecutables();
    bool addPortRule(const std::wstring& pathText, UINT16 port, const GUID& layer, bool remote, bool permit);
    bool addServicePortRules(const std::wstring& path);
    bool addSystemServiceRules();

 private:
    bool addPortGroup(const std::wstring& pathText, const std::vector<UINT16>& ports, bool remote);
    void reportIncomplete(bool complete, const char* what);

    QString appDir_;
    std::ostream& errors_;
    std::wostream& out_;
    FirewallSession session_;
    std::vector<std::uint64_t> tunnelLuids_;
    TunnelPermits tunnelPermits_;
};

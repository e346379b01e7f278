/*
 * Confines port 53 with filters in a sublayer of its own. The constructor opens the session and
 * blocks IPv6; the caller then adds the executables' permits, the general port-53 blocks and,
 * repeatedly, the tunnel permits. Permits for executables carry weight 15, while the blocks and
 * tunnel permits leave their weight to the engine.
 */
#include "DnsLeakGuard.h"

#include <QUuid>

#include "LoopbackPermits.h"
#include "TunnelAdapters.h"

namespace {

constexpr UINT16 kSublayerWeight = 0x100;
constexpr UINT16 kDnsPort = 53;

}  // namespace

DnsLeakGuard::DnsLeakGuard(std::ostream& errors)
    : errors_(errors),
      session_(errors),
      instanceName_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdWString()) {
    // Each step needs the one before it, so the chain stops at the first failure and the flag
    // stays false.
    installed_ = session_.openDynamicEngine() && session_.addSublayer(instanceName_, kSublayerWeight) && blockIpv6();
}

DnsLeakGuard::~DnsLeakGuard() { session_.teardownFirewall(); }

bool DnsLeakGuard::blockIpv6() {
    if (!session_.addBlockPair(FWPM_LAYER_ALE_AUTH_CONNECT_V6, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6)) {
        errors_ << "cannot block IPv6" << std::endl;
        return false;
    }
    // Without a loopback permit local traffic over IPv6 stays blocked; DNS cannot leak.
    if (!permitLoopbackAndRanges(session_, nullptr))
        errors_ << "DNS-leak protection holds without all of the loopback permits" << std::endl;
    return true;
}

bool DnsLeakGuard::addDnsRules(const std::wstring& executablePath) {
    FWP_BYTE_BLOB* appId = nullptr;
    if (FwpmGetAppIdFromFileName0(executablePath.c_str(), &appId) != ERROR_SUCCESS || !appId) return false;
    // Copied so that the engine's buffer can be freed here, once, before any filter is added.
    const std::vector<UINT8> id(appId->data, appId->data + appId->size);
    FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
    bool added = true;
    for (const GUID* layer : {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, &FWPM_LAYER_ALE_AUTH_CONNECT_V6}) {
        FilterPlan plan;
        plan.layer = *layer;
        plan.name = instanceName_;
        plan.weight = 15;
        plan.permit = true;
        plan.engineMadeKey = true;
        Conditions conditions;
        // Conditions on different fields must all hold, so the permit covers port 53 for this
        // executable and nothing else.
        conditions.remotePort(kDnsPort).application(id);
        added = session_.addFilter(plan, conditions, true) == ERROR_SUCCESS && added;
    }
    return added;
}

bool DnsLeakGuard::blockDns() {
    bool ok = true;
    for (const GUID* layer : {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, &FWPM_LAYER_ALE_AUTH_CONNECT_V6}) {
        FilterPlan plan;
        plan.layer = *layer;
        plan.name = instanceName_;
        // The engine ranks more specific filters higher: a tunnel permit, with port and interface,
        // outranks this block, which has the port alone.
        plan.weightType = FWP_EMPTY;
        plan.engineMadeKey = true;
        Conditions conditions;
        conditions.remotePort(kDnsPort);
        ok = session_.addFilter(plan, conditions, true) == ERROR_SUCCESS && ok;
    }
    if (!ok) errors_ << "cannot block DNS outside the tunnel" << std::endl;
    return ok;
}

bool DnsLeakGuard::rescanTunnelAdapters() {
    bool complete = true;
    for (const auto& adapter : findTunnelAdapters()) {
        FilterPlan plan;
        plan.name = instanceName_;
        plan.weightType = FWP_EMPTY;
        plan.permit = true;
        plan.engineMadeKey = true;
        const std::uint64_t luid = adapter.luid;
        // Being left of &&, the call reaches every adapter found; with none found the result is
        // true.
        complete = tunnelPermits_.ensure(session_, luid, plan, [luid](Conditions& c) {
            c.remotePort(kDnsPort).localInterface(luid);
        }) && complete;
    }
    return complete;
}

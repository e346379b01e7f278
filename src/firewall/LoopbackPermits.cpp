/*
 * Adds loopback permits in two passes: eight filters that test only the loopback flags, then four
 * per address range that test the flags and the address. All go through the session's recorded
 * addFilter with its weight of 15, which puts them above blocks of weight 8 or 10. One set of
 * flags is obtained at the start and handed down to both passes. A failed add turns the result
 * false but does not stop the passes.
 */
#include "LoopbackPermits.h"

#include <utility>

#include "winshim/adapters.h"

const std::vector<std::wstring>& specialUseRanges() {
    static const std::vector<std::wstring> ranges = {
        L"0.0.0.0/8",
        L"10.0.0.0/8",
        L"100.64.0.0/10",
        L"127.0.0.0/8",
        L"169.254.0.0/16",
        L"172.16.0.0/12",
        L"192.0.0.0/24",
        L"192.0.2.0/24",
        L"192.88.99.0/24",
        L"192.168.0.0/16",
        L"198.18.0.0/15",
        L"198.51.100.0/24",
        L"203.0.113.0/24",
        L"224.0.0.0/4",
        L"240.0.0.0/4",
        L"255.255.255.255/32",
        L"::/0",
        L"::/128",
        L"::1/128",
        L"::ffff:0:0/96",
        L"::ffff:0:0:0/96",
        L"64:ff9b::/96",
        L"100::/64",
        L"2001::/32",
        L"2001:20::/28",
        L"2001:db8::/32",
        L"2002::/16",
        L"fc00::/7",
        L"fe80::/10",
        L"ff00::/8",
    };
    return ranges;
}

namespace {

bool permitLoopbackOn(FirewallSession& session, const LoopbackFlags& loopback, const GUID& layer, const wchar_t* text) {
    Conditions conditions;
    conditions.loopback(loopback);
    return session.addFilter(layer, text, conditions, true) == ERROR_SUCCESS;
}

struct RangePermit {
    const GUID* layer;
    bool remote;  // the range is the remote address (else the local one)
    const wchar_t* text;
};

bool permitLoopbackRange(FirewallSession& session, const LoopbackFlags& loopback, const AddressRange& range) {
    static const RangePermit v4[] = {
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, true, L"Loopback connect v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V4, true, L"Loopback redirect v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, false, L"Loopback auth recv v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4, false, L"Loopback resource assignment v4 (TCP/UDP etc)."},
    };
    static const RangePermit v6[] = {
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, true, L"Loopback connect v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V6, true, L"Loopback connect v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, false, L"Loopback connect v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6, false, L"Loopback connect v6 (TCP/UDP etc)."},
    };
    bool added = true;
    // Any family but IPv4 takes the IPv6 table, so the caller must filter out others first. Both
    // tables need the same length, or the conditional would yield a pointer that the loop cannot
    // walk.
    for (const RangePermit& permit : range.family == NET_ADDRESS_IPV4 ? v4 : v6) {
        // Fresh for each filter, so that no address condition carries over from the previous
        // layer.
        Conditions conditions;
        conditions.loopback(loopback);
        if (permit.remote) conditions.remoteAddress(range);
        else conditions.localAddress(range);
        added = session.addFilter(*permit.layer, permit.text, conditions, true) == ERROR_SUCCESS && added;
    }
    return added;
}

}  // namespace

bool permitLoopbackAndRanges(FirewallSession& session, std::wostream* parseFailures) {
    const LoopbackFlags loopback = loopbackFlagsForThisSystem();
    // The "inbound" texts sit on the connect layers and the "outbound" ones on the
    // receive-accept layers; the names are kept as the rule set has always had them.
    const std::pair<const GUID*, const wchar_t*> layers[] = {
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, L"Loopback inbound v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, L"Loopback inbound v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, L"Loopback outbound v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, L"Loopback outbound v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V4, L"Loopback redirect v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V6, L"Loopback redirect v6 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4, L"Loopback resource assignment v4 (TCP/UDP etc)."},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6, L"Loopback resource assignment v6 (TCP/UDP etc)."},
    };
    bool added = true;
    // The call comes before && so that one failure does not skip the remaining layers.
    for (const auto& [layer, text] : layers) added = permitLoopbackOn(session, loopback, *layer, text) && added;

    // Both conditions must hold: only loopback traffic whose address lies in the range.
    for (const auto& text : specialUseRanges()) {
        AddressRange range;
        // A skipped range leaves the result as it was: true speaks only for the permits that were
        // tried.
        if (!parseAddressRange(text, range, parseFailures)) continue;
        if (range.family != NET_ADDRESS_IPV4 && range.family != NET_ADDRESS_IPV6) continue;
        added = permitLoopbackRange(session, loopback, range) && added;
    }
    return added;
}

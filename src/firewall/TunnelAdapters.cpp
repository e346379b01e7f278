/*
 * Selects adapters by the start of their friendly name and turns each interface index into a LUID,
 * which the callers use in interface conditions.
 */
#include "TunnelAdapters.h"

#include <locale>

#include "winshim/adapters.h"

bool isTunnelAdapterName(const std::string& friendlyName) {
    static const std::string word = "VEXLINK";
    if (friendlyName.size() < word.size()) return false;
    // The classic locale keeps the user's language out of the comparison; under Turkish rules, for
    // one, i does not become I.
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale::classic());
    for (size_t i = 0; i < word.size(); ++i)
        if (ctype.toupper(friendlyName[i]) != word[i]) return false;
    return true;
}

std::vector<TunnelAdapter> findTunnelAdapters(const std::vector<NetworkInterfaceInfo::Adapter>& adapters) {
    std::vector<TunnelAdapter> found;
    for (const auto& adapter : adapters) {
        if (!isTunnelAdapterName(adapter.friendlyName)) continue;
        NET_LUID luid{};
        // An adapter can vanish between listing and conversion; it is then left out without an
        // error.
        if (ConvertInterfaceIndexToLuid(adapter.interfaceIndex, &luid) != ERROR_SUCCESS) continue;
        found.push_back({luid.Value, adapter.description});
    }
    return found;
}

std::vector<TunnelAdapter> findTunnelAdapters() { return findTunnelAdapters(NetworkInterfaceInfo::listAdapters()); }

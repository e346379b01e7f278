// The tunnel adapters: those whose friendly name starts with "vexlink", in any case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/network_interface_info.h"

// At least seven characters whose first seven equal "vexlink" without regard to the
// case of ASCII letters.
bool isTunnelAdapterName(const std::string& friendlyName);

struct TunnelAdapter {
    std::uint64_t luid = 0;
    std::string description;
};

// The tunnel adapters of `adapters` whose index converts to a LUID, in list order.
std::vector<TunnelAdapter> findTunnelAdapters(const std::vector<NetworkInterfaceInfo::Adapter>& adapters);
// The same, over the adapters present now.
std::vector<TunnelAdapter> findTunnelAdapters();

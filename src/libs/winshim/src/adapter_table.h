// Internal: the adapters every IP Helper view is built from, and what identifies one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "winshim/support/adapter_records.h"

namespace winshim::detail {

using winshim::NetworkAdapter;

// The table tests set, or the system's own adapters when there is none.
std::vector<NetworkAdapter> currentAdapters();
// The system's own links (adapters_linux.cpp).
std::vector<NetworkAdapter> systemAdapters();

// The table file and the file of the address range reported as taken, under the state root.
std::string adapterTablePath();
std::string takenRangePath();
// Nothing when there is no table; damaged entries are left out.
std::optional<std::vector<NetworkAdapter>> loadAdapterTable();
void saveAdapterTable(const std::vector<NetworkAdapter>& table);
// The range ("198.18.0.0/15") GetIpAddrTable reports as taken; empty for none.
std::string takenAddressRange();

// The LUID holds the interface type in its top 16 bits and the index in the 24 bits below,
// unless the table gives one.
std::uint64_t luidOf(const NetworkAdapter& a);
// "{<GUID made from the index>}" unless the table gives a name.
std::string adapterNameOf(const NetworkAdapter& a);

}  // namespace winshim::detail

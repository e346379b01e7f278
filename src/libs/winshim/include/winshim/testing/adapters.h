// Test control of the adapter table: a list of adapters that every process under the
// same state root sees in place of the system's own, changeable while programs run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winshim/support/adapter_records.h"

namespace winshim::testing {

// Tests fill the records the IP Helper views are built from.
using TestAdapter = winshim::NetworkAdapter;

// Replaces the system's adapters by `adapters` (in this order) for every process.
void setAdapters(const std::vector<TestAdapter>& adapters);
void addAdapter(const TestAdapter& adapter);
void removeAdapter(DWORD index);
// Back to the system's own adapters.
void useSystemAdapters();
std::optional<std::vector<TestAdapter>> adapterTable();

// GetIpAddrTable reports, besides the adapters' addresses, every address of this range
// (e.g. "198.18.0.0/15") as taken; empty clears it.
void setTakenAddressRange(const std::string& cidr);

}  // namespace winshim::testing

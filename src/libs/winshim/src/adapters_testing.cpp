// Test control of the adapter table.
#include <algorithm>
#include <cstdio>

#include "adapter_table.h"
#include "system_statefile.h"
#include "winshim/testing/adapters.h"

namespace winshim::testing {

// Replaces the whole table. The lock's path comes from the table's own path, so this, addAdapter
// and removeAdapter exclude one another.
void setAdapters(const std::vector<TestAdapter>& adapters) {
    winshim::detail::StateLock lock(winshim::detail::adapterTablePath() + ".lock");
    winshim::detail::saveAdapterTable(adapters);
}

void addAdapter(const TestAdapter& adapter) {
    // Held from the load to the save; otherwise two callers adding at once could each save a table
    // without the other's adapter.
    winshim::detail::StateLock lock(winshim::detail::adapterTablePath() + ".lock");
    auto table = winshim::detail::loadAdapterTable().value_or(std::vector<TestAdapter>{});
    table.push_back(adapter);
    winshim::detail::saveAdapterTable(table);
}

void removeAdapter(DWORD index) {
    winshim::detail::StateLock lock(winshim::detail::adapterTablePath() + ".lock");
    auto table = winshim::detail::loadAdapterTable().value_or(std::vector<TestAdapter>{});
    // Drops every adapter with this index. When none matches, the table is still saved, so a
    // missing table becomes an empty one.
    table.erase(std::remove_if(table.begin(), table.end(), [&](auto& a) { return a.index == index; }), table.end());
    winshim::detail::saveAdapterTable(table);
}

void useSystemAdapters() { std::remove(winshim::detail::adapterTablePath().c_str()); }

std::optional<std::vector<TestAdapter>> adapterTable() { return winshim::detail::loadAdapterTable(); }

void setTakenAddressRange(const std::string& cidr) {
    // Empty text removes the range; other text is stored as given, without being parsed here.
    if (cidr.empty()) std::remove(winshim::detail::takenRangePath().c_str());
    else winshim::detail::replaceFile(winshim::detail::takenRangePath(), cidr);
}

}  // namespace winshim::testing

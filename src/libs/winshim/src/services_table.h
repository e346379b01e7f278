// The service table file shared between processes, read and changed under a file lock.
#pragma once

#include <functional>
#include <vector>

#include "winshim/support/service_records.h"

namespace winshim::detail {

using ServiceTable = std::vector<winshim::ServiceEntry>;

// Reads the table under a shared lock.
ServiceTable readServiceTable();
// Runs `change` on the table under an exclusive lock and stores the result when it
// returns true; returns what `change` returned.
bool changeServiceTable(const std::function<bool(ServiceTable&)>& change);

// Index of the entry whose name equals `name` ignoring case, or -1.
long findService(const ServiceTable& table, const std::wstring& name);

}  // namespace winshim::detail

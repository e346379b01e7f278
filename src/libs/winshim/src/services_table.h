// The service table file shared between processes: changed under a file lock, each change renamed
// into place whole; read without one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winshim/support/service_records.h"

namespace winshim::detail {

using ServiceTable = std::vector<winshim::ServiceEntry>;

// The table in the state folder `root`; std::nullopt when it holds none (the folder is not
// there, not yet filled, or being removed). Reading makes no file and no folder.
std::optional<ServiceTable> readServiceTableIn(const std::string& root);
// The table in the current state folder, empty when there is none.
ServiceTable readServiceTable();
// Runs `change` on the table under an exclusive lock and stores the result when it
// returns true; returns what `change` returned.
bool changeServiceTable(const std::function<bool(ServiceTable&)>& change);

// Index of the entry whose name equals `name` ignoring case, or -1.
long findService(const ServiceTable& table, const std::wstring& name);

}  // namespace winshim::detail

// Test control of the service table: add, change and remove services (with their state
// and process id), read back what the calls saw, and count the handles still open.
// The table is a file under winshim::stateRoot(), shared with child processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winshim/support/service_records.h"

namespace winshim::testing {

using winshim::ServiceEntry;

// Adds the service or replaces the entry of the same name (names ignore case).
void setService(const ServiceEntry& entry);
void addService(const std::wstring& name, DWORD state, DWORD processId = 0);
// Changes the state and process id of an existing service; false when there is none.
bool setServiceState(const std::wstring& name, DWORD state, DWORD processId = 0);
void removeService(const std::wstring& name);
std::optional<ServiceEntry> service(const std::wstring& name);
std::vector<ServiceEntry> services();

// Handles of this process that are open now, per kind.
struct ServiceHandleCounts {
    long managers = 0;
    long services = 0;
};
ServiceHandleCounts openServiceHandles();

// Calls made by this process, in order (the latest 4096).
using winshim::ServiceCall;
std::vector<ServiceCall> serviceCalls();
void clearServiceCalls();

}  // namespace winshim::testing

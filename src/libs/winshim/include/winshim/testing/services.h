// Test control of the service table: add, change and remove services (with their state
// and process id), read back what the calls saw, and count the handles still open.
// The table is a file under winshim::stateRoot(), shared with child processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winshim/services.h"

namespace winshim::testing {

struct ServiceEntry {
    std::wstring name;
    DWORD state = SERVICE_STOPPED;
    DWORD processId = 0;
    // What StartServiceW does to this service when it is stopped: fail with
    // startError when it is not ERROR_SUCCESS, otherwise move to stateAfterStart.
    DWORD startError = ERROR_SUCCESS;
    DWORD stateAfterStart = SERVICE_RUNNING;
    DWORD processIdAfterStart = 0;
};

// Adds the service or replaces the entry of the same name (names ignore case).
void setService(const ServiceEntry& entry);
void addService(const std::wstring& name, DWORD state, DWORD processId = 0);
// Changes the state and process id of an existing service; false when there is none.
bool setServiceState(const std::wstring& name, DWORD state, DWORD processId = 0);
void removeService(const std::wstring& name);
void clearServices();
std::optional<ServiceEntry> service(const std::wstring& name);
std::vector<ServiceEntry> services();

// Handles of this process that are open now, per kind.
struct ServiceHandleCounts {
    long managers = 0;
    long services = 0;
};
ServiceHandleCounts openServiceHandles();

// Calls made by this process, in order: call name, service name (empty for the
// manager), access asked for, and the error it ended with (ERROR_SUCCESS on success).
struct ServiceCall {
    std::string call;
    std::wstring service;
    DWORD access = 0;
    DWORD error = ERROR_SUCCESS;
};
std::vector<ServiceCall> serviceCalls();
void clearServiceCalls();

}  // namespace winshim::testing

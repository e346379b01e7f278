/*
 * Asks the Windows service manager whether a service is running; a failure at any step reads as
 * not running.
 */
#include "common/service_status.h"

#include "winshim/services.h"

bool isServiceRunning(const std::wstring& serviceName) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_STATUS);
    if (!service) {
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The state counts only after a successful query; a service that is paused or still starting
    // gives false.
    const bool running = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                              sizeof status, &needed) &&
                         status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return running;
}

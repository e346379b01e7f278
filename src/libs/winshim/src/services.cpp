/*
 * Emulates the Windows service manager calls on top of a service table shared through a file, and
 * gives tests control of that table. Opening a manager and then a service yields handles kept in a
 * process-wide registry; each later call looks its handle up there, tries an injected failure,
 * checks the access kept in the handle and then reads or changes the table. Nothing about a
 * service's state is cached in the handle, so changes made by tests or other processes show on the
 * next query. Results go through fail() and succeed(), which log the call and set the last error.
 */
#include "winshim/services.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "services_notify.h"
#include "services_table.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/service_records.h"
#include "winshim/testing/services.h"

// An SC_HANDLE points at one of these; the set of live handles lets a stale or foreign
// pointer fail with ERROR_INVALID_HANDLE instead of being dereferenced.
struct SC_HANDLE__ {
    // Service handles and manager handles share this type, so lookup() compares this flag to
    // refuse one where the other is wanted.
    bool isManager = false;
    // The rights asked for at opening, stored as given; the calls that need a right test its bit
    // here.
    DWORD access = 0;
    // Empty for a manager; for a service, the name as the table spells it.
    std::wstring service;
};

namespace {

// One mutex guards all of it. The two counters change in the same locked step as `live`, so that
// they match the handles in the set.
struct HandleRegistry {
    std::mutex mutex;
    std::set<SC_HANDLE> live;
    long managers = 0;
    long services = 0;
    // The latest calls only: a program that watches a service for days must not grow by them.
    std::deque<winshim::ServiceCall> calls;
};

constexpr size_t kKeptCalls = 4096;

HandleRegistry& registry() {
    static HandleRegistry* instance = new HandleRegistry;  // outlives static destructors
    return *instance;
}

// Takes the registry's mutex, which is not recursive: calling this, fail() or succeed() with the
// mutex held would deadlock.
void record(const char* call, const std::wstring& service, DWORD access, DWORD error) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.push_back({call, service, access, error});
    // One call is added at a time, so dropping one is enough: the 4097th call pushes out the
    // first.
    if (r.calls.size() > kKeptCalls) r.calls.pop_front();
}

// Sets the last error, records the call and returns the Windows failure value.
BOOL fail(const char* call, const std::wstring& service, DWORD access, DWORD error) {
    record(call, service, access, error);
    SetLastError(error);
    return FALSE;
}

BOOL succeed(const char* call, const std::wstring& service, DWORD access) {
    record(call, service, access, ERROR_SUCCESS);
    // Success also overwrites the last error, so a code left by an earlier failure does not
    // linger.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

SC_HANDLE newHandle(bool isManager, DWORD access, const std::wstring& service) {
    auto* handle = new SC_HANDLE__{isManager, access, service};
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.insert(handle);
    ++(isManager ? r.managers : r.services);
    return handle;
}

// The handle's contents when it is live and of the wanted kind.
bool lookup(SC_HANDLE handle, bool wantManager, SC_HANDLE__& out) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The set is searched by pointer value before the handle is dereferenced; with the order
    // reversed, a closed handle would be read after its deletion.
    if (!handle || !r.live.count(handle) || handle->isManager != wantManager) return false;
    // Copied under the lock, so that the caller can go on with the contents even if another thread
    // closes the handle meanwhile.
    out = *handle;
    return true;
}

// The entry of `name` in the shared table; std::nullopt with `error` set when it is
// missing or the table cannot be read.
std::optional<winshim::ServiceEntry> findEntry(const std::wstring& name, DWORD& error) {
    try {
        const auto table = winshim::detail::readServiceTable();
        const long index = winshim::detail::findService(table, name);
        if (index >= 0) return table[static_cast<size_t>(index)];
        error = ERROR_SERVICE_DOES_NOT_EXIST;
    } catch (const std::exception&) {
        // Exceptions from reading the table end here as an error code, since callers of the
        // Windows functions expect a return value.
        error = ERROR_GEN_FAILURE;
    }
    return std::nullopt;
}

// Shared by both status queries; `call` names the one being served, for the log and for injected
// failures. A bad handle wins over an injected failure, which in turn wins over missing access.
// `status` is written only once the entry has been found.
BOOL readStatus(SC_HANDLE hService, const char* call, SERVICE_STATUS_PROCESS& status) {
    SC_HANDLE__ handle;
    if (!lookup(hService, false, handle)) return fail(call, L"", 0, ERROR_INVALID_HANDLE);
    if (auto code = winshim::detail::injectedFailure(call)) return fail(call, handle.service, 0, *code);
    if (!(handle.access & SERVICE_QUERY_STATUS)) return fail(call, handle.service, 0, ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    const auto entry = findEntry(handle.service, error);
    if (!entry) return fail(call, handle.service, 0, error);
    status = SERVICE_STATUS_PROCESS{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = entry->state;
    // Stop is accepted only while running: a service that is paused or still starting reports 0.
    status.dwControlsAccepted = entry->state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    // A stopped service reports process 0 even if its table entry still carries an id.
    status.dwProcessId = entry->state == SERVICE_STOPPED ? 0 : entry->processId;
    return succeed(call, handle.service, 0);
}

}  // namespace

// Lets the notification code read a handle without knowing its type. It logs nothing and leaves
// the last error alone, and on false the two outputs keep their values.
bool winshim::detail::serviceHandle(SC_HANDLE handle, std::wstring& service, DWORD& access) {
    SC_HANDLE__ found;
    if (!lookup(handle, false, found)) return false;
    service = found.service;
    access = found.access;
    return true;
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    static const char* call = "OpenSCManagerW";
    if (auto code = winshim::detail::injectedFailure(call)) {
        fail(call, L"", dwDesiredAccess, *code);
        return nullptr;
    }
    // Only the local machine and its active database exist here.
    if ((lpMachineName && *lpMachineName) || (lpDatabaseName && std::wcscmp(lpDatabaseName, L"ServicesActive") != 0)) {
        fail(call, L"", dwDesiredAccess, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // No access is refused at this point; OpenServiceW() later tests the stored rights for
    // SC_MANAGER_CONNECT.
    SC_HANDLE handle = newHandle(true, dwDesiredAccess, L"");
    succeed(call, L"", dwDesiredAccess);
    return handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    static const char* call = "OpenServiceW";
    // A null name becomes an empty one, which can be logged and is refused below with
    // ERROR_INVALID_NAME.
    const std::wstring name = lpServiceName ? lpServiceName : L"";
    SC_HANDLE__ manager;
    if (!lookup(hSCManager, true, manager)) {
        fail(call, name, dwDesiredAccess, ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto code = winshim::detail::injectedFailure(call)) {
        fail(call, name, dwDesiredAccess, *code);
        return nullptr;
    }
    if (!(manager.access & SC_MANAGER_CONNECT)) {
        fail(call, name, dwDesiredAccess, ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A name of 256 characters is still accepted, one of 257 is not.
    if (name.empty() || name.size() > 256) {
        fail(call, name, dwDesiredAccess, ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    const auto entry = findEntry(name, error);
    if (!entry) {
        fail(call, name, dwDesiredAccess, error);
        return nullptr;
    }
    // The handle keeps the table's spelling while the log of this call keeps the caller's: opening
    // "spooler" when the table has "Spooler" logs "spooler" here and "Spooler" for later calls on
    // the handle.
    SC_HANDLE handle = newHandle(false, dwDesiredAccess, entry->name);
    succeed(call, name, dwDesiredAccess);
    return handle;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    if (!lpServiceStatus) return fail("QueryServiceStatus", L"", 0, ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS status{};
    if (!readStatus(hService, "QueryServiceStatus", status)) return FALSE;
    // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS, so copying that many bytes
    // fills the older struct and leaves out the process id and flags.
    std::memcpy(lpServiceStatus, &status, sizeof(SERVICE_STATUS));
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
    static const char* call = "QueryServiceStatusEx";
    // The arguments are checked before the handle, so these failures are logged without a service
    // name, and even a bad handle gets the buffer size when the buffer is too small.
    if (InfoLevel != SC_STATUS_PROCESS_INFO) return fail(call, L"", 0, ERROR_INVALID_LEVEL);
    if (!pcbBytesNeeded) return fail(call, L"", 0, ERROR_INVALID_PARAMETER);
    if (cbBufSize < sizeof(SERVICE_STATUS_PROCESS) || !lpBuffer) {
        *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
        return fail(call, L"", 0, ERROR_INSUFFICIENT_BUFFER);
    }
    // Filled locally and copied only on success, so a failed query leaves the caller's buffer as
    // it was.
    SERVICE_STATUS_PROCESS status{};
    if (!readStatus(hService, call, status)) return FALSE;
    std::memcpy(lpBuffer, &status, sizeof status);
    *pcbBytesNeeded = sizeof status;
    return TRUE;
}

// The start arguments are ignored. The outcome comes from the table entry: its startError, or else
// the state and process id it holds for after the start.
BOOL StartServiceW(SC_HANDLE hService, DWORD, LPCWSTR*) {
    static const char* call = "StartServiceW";
    SC_HANDLE__ handle;
    if (!lookup(hService, false, handle)) return fail(call, L"", 0, ERROR_INVALID_HANDLE);
    if (auto code = winshim::detail::injectedFailure(call)) return fail(call, handle.service, 0, *code);
    if (!(handle.access & SERVICE_START)) return fail(call, handle.service, 0, ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    try {
        // Test and change run inside one locked change of the table, so two processes starting the
        // same service cannot both find it stopped. Returning false leaves the file unwritten, and
        // `error` carries the reason out of the lambda.
        winshim::detail::changeServiceTable([&](winshim::detail::ServiceTable& table) {
            const long index = winshim::detail::findService(table, handle.service);
            if (index < 0) {
                error = ERROR_SERVICE_DOES_NOT_EXIST;
                return false;
            }
            auto& entry = table[static_cast<size_t>(index)];
            // Every state but stopped counts as running here, including paused and stop pending.
            if (entry.state != SERVICE_STOPPED) {
                error = ERROR_SERVICE_ALREADY_RUNNING;
                return false;
            }
            if (entry.startError != ERROR_SUCCESS) {
                error = entry.startError;
                return false;
            }
            // This may be a pending state, in which case the service stays there until something
            // else changes the table, such as setServiceState().
            entry.state = entry.stateAfterStart;
            entry.processId = entry.processIdAfterStart;
            return true;
        });
    } catch (const std::exception&) {
        error = ERROR_GEN_FAILURE;
    }
    if (error != ERROR_SUCCESS) return fail(call, handle.service, 0, error);
    return succeed(call, handle.service, 0);
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    static const char* call = "CloseServiceHandle";
    std::wstring service;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // erase() both tests that the handle is live and retires it, so of two threads closing the
        // same handle only one gets past this line.
        if (!hSCObject || !r.live.erase(hSCObject)) {
            // Logged by hand because record() would lock the mutex already held here.
            r.calls.push_back({call, L"", 0, ERROR_INVALID_HANDLE});
            if (r.calls.size() > kKeptCalls) r.calls.pop_front();
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        --(hSCObject->isManager ? r.managers : r.services);
        // Taken before the handle is deleted, because the success is logged after that.
        service = hSCObject->service;
    }
    // No lookup can reach the handle any more: it has left the set, and lookup() dereferences
    // handles only under the mutex.
    delete hSCObject;
    return succeed(call, service, 0);
}

namespace winshim::testing {

namespace {
// The table file holds one line per service, with a tab before the name. A line break in a name
// would split its entry, and an entry without a name is skipped on reading.
void checkName(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\n\r\t") != std::wstring::npos || name.find(L'\0') != std::wstring::npos)
        throw std::invalid_argument("winshim: a service name must be one non-empty line");
}
}  // namespace

// Names match without regard to case, and a match is replaced whole: setting "spooler" over
// "Spooler" changes the stored spelling too, along with the fields that steer a start.
void setService(const ServiceEntry& entry) {
    checkName(entry.name);
    winshim::detail::changeServiceTable([&](winshim::detail::ServiceTable& table) {
        const long index = winshim::detail::findService(table, entry.name);
        if (index < 0) table.push_back(entry);
        else table[static_cast<size_t>(index)] = entry;
        return true;
    });
}

// The start error and the state and process id after a start take their defaults, also when the
// service already exists and had others.
void addService(const std::wstring& name, DWORD state, DWORD processId) {
    ServiceEntry entry;
    entry.name = name;
    entry.state = state;
    entry.processId = processId;
    setService(entry);
}

// Changes only the state and process id, so what a later start will do is kept. An unknown service
// gives false and the table is not written.
bool setServiceState(const std::wstring& name, DWORD state, DWORD processId) {
    return winshim::detail::changeServiceTable([&](winshim::detail::ServiceTable& table) {
        const long index = winshim::detail::findService(table, name);
        if (index < 0) return false;
        table[static_cast<size_t>(index)].state = state;
        table[static_cast<size_t>(index)].processId = processId;
        return true;
    });
}

// Removing an unknown service does nothing. Handles already open stay live, but their next query
// or start finds no entry and fails with ERROR_SERVICE_DOES_NOT_EXIST.
void removeService(const std::wstring& name) {
    winshim::detail::changeServiceTable([&](winshim::detail::ServiceTable& table) {
        const long index = winshim::detail::findService(table, name);
        if (index < 0) return false;
        table.erase(table.begin() + index);
        return true;
    });
}

// Reads the table directly and not through findEntry(), so a table that cannot be read throws
// instead of looking like a missing service.
std::optional<ServiceEntry> service(const std::wstring& name) {
    const auto table = winshim::detail::readServiceTable();
    const long index = winshim::detail::findService(table, name);
    if (index < 0) return std::nullopt;
    return table[static_cast<size_t>(index)];
}

std::vector<ServiceEntry> services() { return winshim::detail::readServiceTable(); }

ServiceHandleCounts openServiceHandles() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.managers, r.services};
}

// Returns a copy, oldest call first, holding at most the latest kKeptCalls calls.
std::vector<ServiceCall> serviceCalls() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.calls.begin(), r.calls.end()};
}

// Empties only the log; open handles and their counts stay.
void clearServiceCalls() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.clear();
}

}  // namespace winshim::testing

/*
 * Gets the daemon's Windows service running and asks it over a named pipe for the port of its gRPC
 * service. init() puts a process-wide instance in place, and its constructor runs installHelper(),
 * which starts the service elevated if needed and polls until its pipe takes clients. getCreds()
 * needs no instance: each subscription opens the pipe, checks who serves it, sends one byte and
 * decodes the reply into a CredsPair. Start problems are only logged, while pipe problems reach
 * the subscriber as errors.
 */
#include "daemon/ServiceExecuter.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "winshim/lasterror.h"
#include "winshim/pipes.h"
#include "winshim/services.h"
#include "winshim/shell.h"
#include "winshim/winsock.h"

namespace {

std::unique_ptr<ServiceExecuter>& instance() {
    static std::unique_ptr<ServiceExecuter> current;
    return current;
}

constexpr char kRequestMarker = 0x01;
constexpr DWORD kPortSize = 4;
constexpr DWORD kTokenArea = 2048;

std::string errorCode() { return std::to_string(static_cast<unsigned long>(GetLastError())); }

// The service's handles, closed on every path.
struct ServiceHandles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~ServiceHandles() {
        if (service) CloseServiceHandle(service);
        if (manager) CloseServiceHandle(manager);
    }
};

bool queryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                &needed) != FALSE;
}

// The process of the running service, or 0 when it does not run or cannot be asked.
DWORD serviceProcessId() {
    ServiceHandles h;
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h.manager) return 0;
    h.service = OpenServiceW(h.manager, ServiceExecuter::kServiceName.c_str(), SERVICE_QUERY_STATUS);
    if (!h.service) return 0;
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(h.service, status) || status.dwCurrentState != SERVICE_RUNNING) return 0;
    return status.dwProcessId;
}

// The system's own sc.exe, never one found through the search path.
std::wstring systemScExe() {
    // GetSystemDirectoryW returns the length without the terminator when the path fits, and the
    // size needed when it does not. So 300 for this buffer of 260 means too small, and the second
    // call gets 301. An empty result means that the folder could not be read.
    std::vector<wchar_t> buffer(260);
    UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) return {};
    return std::wstring(buffer.data(), length) + L"\\sc.exe";
}

// Waits until the service runs and serves its pipe, or the start wait runs out.
bool waitForDaemon(SC_HANDLE service, std::chrono::milliseconds startWait) {
    auto deadline = std::chrono::steady_clock::now() + startWait;
    for (;;) {
        // WaitNamedPipeW returns at once when no instance of the pipe exists, as its 100 ms apply
        // only to a busy one, so the sleep below is what spaces the tries. The deadline is looked
        // at after a try, so even a zero wait makes one.
        SERVICE_STATUS_PROCESS status{};
        if (queryStatus(service, status) && status.dwCurrentState == SERVICE_RUNNING &&
            WaitNamedPipeW(ServiceExecuter::kPipeName.c_str(), 100))
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Closes the pipe handle when the exchange ends, on every path.
struct PipeHandle {
    HANDLE handle;
    ~PipeHandle() { CloseHandle(handle); }
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

service::CredsPair exchange(std::chrono::milliseconds pipeReadTimeout) {
    HANDLE pipe = CreateFileW(ServiceExecuter::kPipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) fail("win ipc cannot be established! Error code: " + errorCode());
    // Made only once the handle is known to be valid, since its destructor closes it without a
    // test.
    PipeHandle guard{pipe};

    // Trust the port only from the daemon's own service process.
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverPid))
        fail("ServiceExecuter cannot identify the pipe server! Error code: " + errorCode());
    // Both ids are compared before the request byte goes out, so another process serving a pipe of
    // this name is sent nothing. 0 is refused by itself, as it means that the service does not run
    // or could not be asked.
    DWORD servicePid = serviceProcessId();
    if (servicePid == 0 || servicePid != serverPid)
        fail("ServiceExecuter pipe server is not the daemon service! Server process: " + std::to_string(serverPid) +
             ", service process: " + std::to_string(servicePid));

    DWORD written = 0;
    if (!WriteFile(pipe, &kRequestMarker, 1, &written, nullptr))
        fail("ServiceExecuter cannot writefile! Error code: " + errorCode());

    // A service that takes the request and never answers must not hold the caller.
    auto deadline = std::chrono::steady_clock::now() + pipeReadTimeout;
    for (;;) {
        DWORD waiting = 0;
        // ReadFile on this handle, opened without overlapped mode, would block with no time limit,
        // hence the peeking. A failed peek also ends the loop, so that ReadFile below meets the
        // broken pipe and its error is reported.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // No Windows call failed here, so the code is set by hand for errorCode() to put into
            // the message.
            SetLastError(ERROR_SEM_TIMEOUT);
            fail("ServiceExecuter cannot readfile! Error code: " + errorCode());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    unsigned char reply[kPortSize + kTokenArea];
    std::memset(reply, 0, sizeof reply);
    DWORD read = 0;
    if (!ReadFile(pipe, reply, sizeof reply, &read, nullptr))
        fail("ServiceExecuter cannot readfile! Error code: " + errorCode());
    if (read < kPortSize) fail("ServiceExecuter reply too short: " + std::to_string(read) + " bytes");

    service::CredsPair creds;
    // Lowest byte first: 39 30 00 00 (hex) gives 0x3039, port 12345, and FF FF FF FF gives -1.
    std::uint32_t raw = std::uint32_t(reply[0]) | std::uint32_t(reply[1]) << 8 | std::uint32_t(reply[2]) << 16 |
                        std::uint32_t(reply[3]) << 24;
    creds.port = static_cast<std::int32_t>(raw);
    const char* text = reinterpret_cast<const char*>(reply + kPortSize);
    // The token ends at the first zero byte or after 2048 bytes. A reply of just 4 bytes gives an
    // empty token, because the buffer was zeroed before the read.
    creds.token.assign(text, strnlen(text, kTokenArea));
    // -1 passes as the service's word for having no port, which makeDaemonChannel turns into its
    // own error; 0 or 65536 fails here.
    if (creds.port != -1 && (creds.port < 1 || creds.port > 65535))
        fail("ServiceExecuter invalid port: " + std::to_string(creds.port));
    return creds;
}

}  // namespace

const std::wstring ServiceExecuter::kServiceName = L"tkxd";
const std::wstring ServiceExecuter::kPipeName = L"\\\\.\\pipe\\TalvexVPNService";

ServiceExecuter::ServiceExecuter(std::chrono::milliseconds startWait) : QObject(nullptr), startWait(startWait) {
    WSADATA data{};
    if (int result = WSAStartup(0x0202, &data); result != 0) spdlog::debug("WSAStartup failed with error: {}", result);
    installHelper();
}

ServiceExecuter::~ServiceExecuter() { WSACleanup(); }

void ServiceExecuter::init(std::chrono::milliseconds startWait) {
    // The new instance is built first, which can take the whole start wait, and the old one stays
    // in place meanwhile. Winsock counts its start-ups, so the clean-up by the old one does not
    // end the new one's use of it.
    std::unique_ptr<ServiceExecuter> next(new ServiceExecuter(startWait));
    instance().swap(next);
    // `next` now holds the replaced instance and deletes it here.
}

void ServiceExecuter::ensureDaemon() {
    if (instance()) instance()->installHelper();
}

// Opens the service only with the right to query it and leaves the start to an elevated sc.exe. A
// state other than running or start pending, such as stopped, goes on to the prompt. The caller is
// blocked during the wait.
void ServiceExecuter::installHelper() {
    ServiceHandles h;
    h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!h.manager) {
        spdlog::warn("ServiceExecuter::installHelper Error 1: {}", errorCode());
        return;
    }
    h.service = OpenServiceW(h.manager, kServiceName.c_str(), SERVICE_QUERY_STATUS);
    if (!h.service) {
        spdlog::warn("ServiceExecuter::installHelper Error 2: {}", errorCode());
        return;
    }
    SERVICE_STATUS_PROCESS status{};
    if (!queryStatus(h.service, status)) {
        spdlog::warn("ServiceExecuter::installHelper Error 3 : {}", errorCode());
        return;
    }
    if (status.dwCurrentState == SERVICE_RUNNING) {
        spdlog::warn("ServiceExecuter::installHelper daemon is running!");
        return;
    }
    if (status.dwCurrentState == SERVICE_START_PENDING) {
        // A start is under way already: no second prompt, only the wait for it.
        spdlog::warn("ServiceExecuter::installHelper daemon start is pending");
        if (!waitForDaemon(h.service, startWait))
            spdlog::warn("ServiceExecuter::installHelper daemon did not start in time");
        return;
    }

    const std::wstring scExe = systemScExe();
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.lpVerb = L"runas";
    info.lpFile = scExe.c_str();
    info.lpParameters = L"start tkxd";
    info.nShow = SW_SHOWNORMAL;
    // Success only means that sc.exe was launched, not that the service started, so the wait
    // decides.
    if (ShellExecuteExW(&info)) {
        spdlog::warn("ServiceExecuter::installHelper: elevate privileges");
        if (!waitForDaemon(h.service, startWait))
            spdlog::warn("ServiceExecuter::installHelper daemon did not start in time");
    } else if (GetLastError() == ERROR_CANCELLED) {
        spdlog::warn("ServiceExecuter::installHelper user rejected privileges elevation");
    }
}

rx::observable<service::CredsPair> ServiceExecuter::getCreds(std::chrono::milliseconds pipeReadTimeout) {
    return rx::observable<>::create<service::CredsPair>([pipeReadTimeout](rx::subscriber<service::CredsPair> s) {
        try {
            service::CredsPair creds = exchange(pipeReadTimeout);
            s.on_next(creds);
            s.on_completed();
        } catch (...) {
            s.on_error(std::current_exception());
        }
    });
}

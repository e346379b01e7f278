// The shell launcher behind ShellExecuteExW and the system folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "shell_open.h"
#include "winshim/lasterror.h"
#include "winshim/shell.h"
#include "winshim/support/faults.h"
#include "winshim/support/shell_records.h"
#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/shell.h"
#if __has_include("winshim/services.h")
#include "winshim/services.h"
// Without the services header, an elevated start request still reports success but touches no
// service.
#define WINSHIM_SHELL_HAS_SERVICES 1
#endif

namespace {

const std::wstring kSystemDirectory = L"C:\\Windows\\system32";

// The mutex guards both fields. The launcher itself runs on a copy taken under the lock, never
// while the lock is held.
struct ShellState {
    std::mutex mutex;
    winshim::Launcher launcher;
    std::vector<winshim::ShellExecution> executions;
};

// Built on first use, so it is ready even when a static initialiser elsewhere calls in early.
ShellState& state() {
    static ShellState s;
    return s;
}

// Worked out on each call, so a changed state root takes effect at once. Throws when stateRoot
// cannot create the folder.
std::string sharedLogPath() { return winshim::stateRoot() + "/shell-executions.log"; }

// Fields are tab-separated; tabs, line ends and backslashes inside a field are escaped.
std::string escapeField(const std::wstring& text) {
    std::string out;
    // Going byte by byte is sound in UTF-8, since the bytes of a multi-byte character are all 0x80
    // or above and cannot pass for a tab or a backslash.
    for (char c : winshim::toUtf8(text)) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::wstring unescapeField(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both characters of an escape are consumed together, so an escaped backslash followed by
        // t gives a backslash and a t, not a tab. A lone backslash at the end is kept as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += text[i];
        }
    }
    return winshim::fromUtf8(out);
}

// Writes one line of eight fields, in the order in which sharedShellExecutions reads them back.
// The line is built whole before the file is opened, so the lock is held only for a single write.
void appendShared(const winshim::ShellExecution& e) {
    std::ostringstream line;
    line << escapeField(e.verb) << '\t' << escapeField(e.file) << '\t' << escapeField(e.parameters) << '\t'
         << escapeField(e.directory) << '\t' << e.show << '\t' << e.mask << '\t' << (e.hasWindow ? 1 : 0) << '\t'
         << e.cbSize << '\n';
    std::string text = line.str();
    std::string path;
    try {
        path = sharedLogPath();
    } catch (const std::exception&) {
        return;  // no state folder: the request goes unrecorded, as when the file cannot be opened
    }
    // O_APPEND puts each write at the current end of the file, wherever other processes have moved
    // it since the open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    (void)!::write(fd, text.data(), text.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// A null pointer becomes an empty string, so the records do not tell a missing verb from an empty
// one.
std::wstring text(LPCWSTR value) { return value ? std::wstring(value) : std::wstring(); }

// What the system does with a request when no test replaced the launcher: opens a link with
// the desktop's opener (shell_open.h), plays "<system folder>\sc.exe start <name>" against the
// service table (the start itself may fail, as sc.exe's own failure goes unseen), and refuses
// every other program with ERROR_FILE_NOT_FOUND.
DWORD launchAsTheSystem(const winshim::ShellExecution& request) {
    // A path such as C:\x.exe does not count as a link, because its colon stands at index 1 and
    // isLinkOpen wants at least two characters before it. Only the file is handed on; parameters
    // and directory play no part in opening a link.
    if (winshim::detail::isLinkOpen(request))
        return winshim::detail::openLinkWithDesktop(winshim::toUtf8(request.file));
    // The full path is needed, in any letter case; a bare "sc.exe" is refused.
    if (winshim::toLower(request.file) != winshim::toLower(kSystemDirectory + L"\\sc.exe")) return ERROR_FILE_NOT_FOUND;
    bool elevated = winshim::toLower(request.verb) == L"runas";
    if (elevated) {
        const char* policy = std::getenv("WINSHIM_ELEVATION");
        // Plays the user turning down the elevation prompt. It is checked before the parameters
        // are parsed, so a declined request is cancelled whatever command it carries.
        if (policy && std::string(policy) == "decline") return ERROR_CANCELLED;
    }
    // "start <name>": sc.exe asks the manager to start the service; its own success or
    // failure is not reported back to the shell.
    std::wistringstream words(request.parameters);
    std::wstring command, name, extra;
    words >> command >> name;
    // The third read must fail: "start Foo" goes on with the name Foo, while "start Foo bar" ends
    // here with success and starts nothing.
    if (winshim::toLower(command) != L"start" || name.empty() || (words >> extra)) return ERROR_SUCCESS;
    if (!elevated) return ERROR_SUCCESS;  // an ordinary user may not start services
#ifdef WINSHIM_SHELL_HAS_SERVICES
    // Asks for no more rights than the steps need: connecting to the manager, then starting the
    // one service.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return ERROR_SUCCESS;
    if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START)) {
        StartServiceW(service, 0, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
#endif
    return ERROR_SUCCESS;
}

}  // namespace

// Validates, records, then launches, in that order. A null or wrongly sized structure is refused
// before anything is recorded, and its fields are left untouched.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winshim::ShellExecution request;
    request.cbSize = pExecInfo->cbSize;
    request.mask = pExecInfo->fMask;
    request.hasWindow = pExecInfo->hwnd != nullptr;
    request.verb = text(pExecInfo->lpVerb);
    request.file = text(pExecInfo->lpFile);
    request.parameters = text(pExecInfo->lpParameters);
    request.directory = text(pExecInfo->lpDirectory);
    request.show = pExecInfo->nShow;

    winshim::Launcher launcher;
    {
        // The launcher is copied out so that it runs without the lock. It may then call
        // shellExecutions or setLauncher itself, which would otherwise deadlock on this
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(state().mutex);
        state().executions.push_back(request);
        launcher = state().launcher;
    }
    // Logged before the outcome is known, so failed and cancelled requests appear in the log too.
    appendShared(request);

    DWORD result = ERROR_SUCCESS;
    // An injected code takes the place of the launch: neither the test launcher nor the built-in
    // one runs, though the request is already recorded.
    if (auto code = winshim::detail::injectedFailure("ShellExecuteExW")) result = *code;
    else result = launcher ? launcher(request) : launchAsTheSystem(request);
    pExecInfo->hProcess = nullptr;
    // Like the shell: a value above 32 tells success, a small error number failure.
    if (result != ERROR_SUCCESS) {
        // Only ERROR_FILE_NOT_FOUND gives 2; every other failure gives 5. A declined elevation
        // thus shows 5 here, while the last error keeps the exact ERROR_CANCELLED.
        pExecInfo->hInstApp =
            reinterpret_cast<void*>(static_cast<std::intptr_t>(result == ERROR_FILE_NOT_FOUND ? 2 : 5));
        SetLastError(result);
        return FALSE;
    }
    pExecInfo->hInstApp = reinterpret_cast<void*>(static_cast<std::intptr_t>(33));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The path has 19 characters. A size of 19 or less, or a null buffer, returns 20, the size needed
// with the terminator; a size of 20 copies the path and returns 19, without the terminator.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    UINT length = static_cast<UINT>(kSystemDirectory.size());
    if (!lpBuffer || uSize <= length) return length + 1;
    kSystemDirectory.copy(lpBuffer, length);
    lpBuffer[length] = L'\0';
    return length;
}

namespace winshim::testing {

// An empty launcher brings back the built-in behaviour, since ShellExecuteExW tests it before
// calling.
void setLauncher(Launcher launcher) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().launcher = std::move(launcher);
}

// Returns a copy of the requests made in this process only; sharedShellExecutions also sees those
// of other processes under the same state root.
std::vector<ShellExecution> shellExecutions() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().executions;
}

// A missing log gives an empty list. Unlike appendShared, this lets the exception out when there
// is no state folder.
std::vector<ShellExecution> sharedShellExecutions() {
    std::vector<ShellExecution> out;
    std::ifstream in(sharedLogPath());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Empty fields are kept, so positions stay fixed: a line that starts with a tab has an
        // empty verb and its file still lands in fields[1].
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // A line without exactly eight fields is skipped, so the indexing below stays in range.
        if (fields.size() != 8) continue;
        ShellExecution e;
        e.verb = unescapeField(fields[0]);
        e.file = unescapeField(fields[1]);
        e.parameters = unescapeField(fields[2]);
        e.directory = unescapeField(fields[3]);
        e.show = std::atoi(fields[4].c_str());
        e.mask = static_cast<ULONG>(std::strtoul(fields[5].c_str(), nullptr, 10));
        e.hasWindow = fields[6] == "1";
        e.cbSize = static_cast<DWORD>(std::strtoul(fields[7].c_str(), nullptr, 10));
        out.push_back(e);
    }
    return out;
}

// Empties both the list in memory and the shared log, so other processes lose their logged
// requests as well. The launcher stays set.
void clearShellExecutions() {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().executions.clear();
    }
    ::unlink(sharedLogPath().c_str());
}

}  // namespace winshim::testing

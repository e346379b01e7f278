// Identifiers, environment expansion, path qualification and the console-control
// handler. Kernel object names of file handles are in paths.cpp, the files themselves in files.cpp.
#include "winshim/processes.h"

#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

#include "environment.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/widetext.h"

extern char** environ;

namespace {

// Fills the GUID with random bytes, then forces the version and variant bits. For example, Data3
// 0xABCD becomes 0x4BCD and a first Data4 byte of 0xFF becomes 0xBF.
void makeVersion4(GUID* g) {
    auto* p = reinterpret_cast<unsigned char*>(g);
    size_t left = sizeof(GUID);
    while (left > 0) {
        ssize_t n = ::getrandom(p, left, 0);
        // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until
        // the whole GUID is filled.
        if (n <= 0) continue;
        p += n;
        left -= static_cast<size_t>(n);
    }
    g->Data3 = static_cast<std::uint16_t>((g->Data3 & 0x0FFF) | 0x4000);
    g->Data4[0] = static_cast<std::uint8_t>((g->Data4[0] & 0x3F) | 0x80);
}

// The environment variable of that name, compared without regard to case.
bool lookupEnvironment(const std::wstring& name, std::wstring& value) {
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        // The name ends at the first '=', so a value may contain more of them. The first matching
        // entry wins.
        std::wstring key = winshim::fromUtf8(std::string(static_cast<const char*>(*e), eq));
        if (winshim::equalsIgnoringCase(key, name)) {
            value = winshim::fromUtf8(eq + 1);
            return true;
        }
    }
    return false;
}

// Accepts "C:", "C:\x" and "C:/x". "C:x" is refused, and PathSearchAndQualifyW then treats it as a
// relative name.
bool isDrivePath(const std::wstring& p) {
    return p.size() >= 2 && p[1] == L':' && std::iswalpha(p[0]) && (p.size() == 2 || p[2] == L'\\' || p[2] == L'/');
}

// Removes "." and ".." and doubled separators; ".." never leaves `root`.
std::wstring normalise(const std::wstring& root, const std::wstring& rest, wchar_t separator) {
    // With root "C:\" and rest "\a\.\b\..\c" the parts end up as a and c, giving "C:\a\c". Both
    // slash kinds split, whatever `separator` is, and a trailing one is lost.
    std::vector<std::wstring> parts;
    std::wstring part;
    auto flush = [&]() {
        if (part.empty() || part == L".") {
        } else if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
    };
    for (wchar_t c : rest) {
        if (c == L'\\' || c == L'/') flush();
        else part += c;
    }
    // The last part has no separator after it, so it is stored here.
    flush();
    std::wstring out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        // No separator before the first part, because `root` brings its own.
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

// Kept in order of registration; the same handler may appear more than once. Access it only with
// handlerMutex() held.
std::vector<PHANDLER_ROUTINE>& handlers() {
    static std::vector<PHANDLER_ROUTINE> list;
    return list;
}

// Runs on its own detached thread and takes the blocked signals one at a time. Handlers are asked
// from the newest to the oldest until one returns nonzero.
void signalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        DWORD event = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
        std::vector<PHANDLER_ROUTINE> current;
        {
            std::lock_guard<std::mutex> lock(handlerMutex());
            // Works on a copy, so a handler can call SetConsoleCtrlHandler without deadlocking on
            // the mutex.
            current = handlers();
        }
        bool handled = false;
        for (auto it = current.rbegin(); it != current.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
        // Ends the process without exit handlers or static destructors, with the status a shell
        // shows for a signal: SIGINT (2) gives 130, SIGTERM (15) gives 143. This also applies once
        // all handlers have been removed, as the signals stay blocked.
        if (!handled) ::_exit(128 + sig);
    }
}

}  // namespace

namespace winshim::detail {

// Makes one pass from left to right; an inserted value is not expanded again. With HOME=/u,
// "%NOPE%HOME%" becomes "%NOPE/u": NOPE is unknown, and its closing '%' then opens HOME.
std::wstring expandEnvironment(const std::wstring& in) {
    std::wstring out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] == L'%') {
            size_t close = in.find(L'%', i + 1);
            // "%%" encloses no name, so its first '%' is copied as plain text, as is a '%' with no
            // partner.
            if (close != std::wstring::npos && close > i + 1) {
                std::wstring value;
                if (lookupEnvironment(in.substr(i + 1, close - i - 1), value)) {
                    out += value;
                    i = close + 1;
                    continue;
                }
                // An unknown name stays as written; its closing '%' may open the next one.
                out += in.substr(i, close - i);
                i = close;
                continue;
            }
        }
        out += in[i++];
    }
    return out;
}

}  // namespace winshim::detail

RPC_STATUS UuidCreate(UUID* uuid) {
    if (auto code = winshim::detail::injectedFailure("UuidCreate")) return static_cast<RPC_STATUS>(*code);
    if (!uuid) return ERROR_INVALID_PARAMETER;
    makeVersion4(uuid);
    return RPC_S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
    if (auto code = winshim::detail::injectedFailure("CoCreateGuid")) return static_cast<HRESULT>(*code);
    if (!guid) return static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
    makeVersion4(guid);
    return S_OK;
}

// Returns the length needed in characters, terminator included, whether or not anything was
// copied. A text that expands to "abc" needs 4; with size 3 the buffer stays untouched and 4 is
// returned, so the caller must compare the result with its size.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (auto code = winshim::detail::injectedFailure("ExpandEnvironmentStringsW")) {
        SetLastError(*code);
        return 0;
    }
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring out = winshim::detail::expandEnvironment(source);
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (destination && size >= needed) {
        std::copy(out.begin(), out.end(), destination);
        destination[out.size()] = 0;
    }
    return needed;
}

// Works on the text alone and does not check that the path exists. A result that does not fit with
// its terminator gives FALSE and leaves the buffer as it was.
BOOL PathSearchAndQualifyW(LPCWSTR path, LPWSTR fullyQualifiedPath, UINT size) {
    if (auto code = winshim::detail::injectedFailure("PathSearchAndQualifyW")) {
        SetLastError(*code);
        return FALSE;
    }
    if (!path || !fullyQualifiedPath || size == 0) return FALSE;
    std::wstring in(path), result;
    if (isDrivePath(in)) {
        // "c:/a/../b" gets the root "C:\" and the rest "/a/../b", which gives "C:\b".
        std::wstring root = std::wstring(1, static_cast<wchar_t>(std::towupper(in[0]))) + L":\\";
        result = normalise(root, in.substr(2), L'\\');
    } else if (!in.empty() && (in[0] == L'/' || in[0] == L'\\')) {
        result = normalise(L"/", in, L'/');
    } else {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return FALSE;
        // An empty path ends up here as well and yields the current folder.
        result = normalise(L"/", winshim::fromUtf8(cwd) + L"/" + in, L'/');
    }
    if (result.size() + 1 > size) return FALSE;
    std::copy(result.begin(), result.end(), fullyQualifiedPath);
    fullyQualifiedPath[result.size()] = 0;
    return TRUE;
}

// The first handler added starts the signal thread, and removing handlers does not stop it. Make
// that first call before starting other threads, because threads already running keep their own
// signal mask.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    static std::once_flag started;
    if (!handler) return FALSE;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        auto& list = handlers();
        if (!add) {
            // Searches from the back, so the latest registration goes first: removing a from {a,
            // b, a} leaves {a, b}.
            auto it = std::find(list.rbegin(), list.rend(), handler);
            if (it == list.rend()) return FALSE;
            // The base of a reverse iterator points one element further on, hence the step before
            // converting.
            list.erase(std::next(it).base());
            return TRUE;
        }
        list.push_back(handler);
    }
    std::call_once(started, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        // Blocked here, and so in every thread started later: only the waiting thread
        // takes these signals, and handlers never run inside a signal context.
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(signalLoop, set).detach();
    });
    return TRUE;
}

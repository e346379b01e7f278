// The drive map that turns "X:\..." paths into Linux paths, and the kernel object names
// of paths and of file handles (NtQueryObject).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_handles.h"
#include "system_statefile.h"
#include "winshim/processes.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/processes.h"

namespace {

std::mutex& queryMutex() {
    static std::mutex m;
    return m;
}
// Statuses that NtQueryObject hands out in order, one per call, before it goes back to real
// answers. Hold queryMutex around each use.
std::deque<NTSTATUS>& forcedStatuses() {
    static std::deque<NTSTATUS> statuses;
    return statuses;
}

std::string drivesPath() { return winshim::detail::stateFolder("processes") + "/drives.json"; }

// Reads the file anew on each call, so a drive set by another process is seen at once. A missing
// or malformed file gives an empty map, and an entry of the wrong shape is skipped.
std::map<char, std::string> loadDrives() {
    std::map<char, std::string> drives;
    std::optional<std::string> text;
    try {
        text = winshim::detail::readWholeFile(drivesPath());
    } catch (const std::exception&) {
        return drives;  // no usable state folder: no drives
    }
    if (!text) return drives;
    // With exceptions off, broken JSON gives a discarded value, which the is_object() test below
    // turns into "no drives".
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object()) return drives;
    for (auto& [letter, folder] : j.items())
        if (letter.size() == 1 && folder.is_string()) drives[letter[0]] = folder.get<std::string>();
    return drives;
}

void saveDrives(const std::map<char, std::string>& drives) {
    nlohmann::json j = nlohmann::json::object();
    for (auto& [letter, folder] : drives) j[std::string(1, letter)] = folder;
    // dump() throws on a folder name that is not valid UTF-8; that happens before replaceFile is
    // called, so the stored map stays as it was.
    winshim::detail::replaceFile(drivesPath(), j.dump());
}

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` named `name`, matched exactly first and then without regard to case.
std::string findEntry(const std::string& dir, const std::string& name) {
    // The exact match comes first because a Linux folder can hold both "Readme" and "README";
    // without it the first one that readdir returns would win.
    if (exists(dir + "/" + name)) return name;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (iequals(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Splits at either separator and settles "." and ".." on the text alone, before the disk is looked
// at. A ".." with nothing before it is dropped: "\a\..\..\b" gives just "b".
std::vector<std::string> splitComponents(const std::string& rest) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : rest) {
        if (c == '/' || c == '\\') flush();
        else part += c;
    }
    // The last component has no separator behind it, so it is still pending here.
    flush();
    return parts;
}

// The real path of the folder holding `linuxPath` plus its last component, so that a
// final symbolic link names itself rather than its target.
std::string canonicalKeepingLast(const std::string& linuxPath) {
    auto slash = linuxPath.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : linuxPath.substr(0, slash));
    std::string last = slash == std::string::npos ? linuxPath : linuxPath.substr(slash + 1);
    char real[PATH_MAX];
    if (!::realpath(dir.c_str(), real)) return {};
    std::string out = real;
    if (last.empty()) return out;
    // realpath ends in a slash only for the root, so "/x" must not become "//x".
    if (out != "/") out += "/";
    return out + last;
}

// Names a path by the drive whose folder holds it: with C at /srv/c, /srv/c/x becomes
// \Device\HarddiskVolume4\x, as C gives 2 + 2. A path under no drive keeps its full text behind
// HarddiskVolume1. When drive folders nest, the lowest letter wins, since the map is walked in
// order.
std::wstring ntNameOfLinuxPath(const std::string& linuxPath) {
    std::string real = canonicalKeepingLast(linuxPath);
    if (real.empty()) return {};
    std::string volume = "\\Device\\HarddiskVolume1";
    std::string rest = real;
    for (auto& [letter, folder] : loadDrives()) {
        char root[PATH_MAX];
        // Drive folders may be reached through links, so they are compared in resolved form like
        // the path itself; one that cannot be resolved is passed over.
        if (!::realpath(folder.c_str(), root)) continue;
        std::string r = root;
        // The slash test keeps a drive at /srv/c from claiming /srv/cd/x, which shares only the
        // leading text.
        if (real == r || (real.size() > r.size() && real.compare(0, r.size(), r) == 0 && real[r.size()] == '/')) {
            volume = "\\Device\\HarddiskVolume" + std::to_string(2 + (std::toupper(letter) - 'A'));
            rest = real.substr(r.size());
            break;
        }
    }
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return winshim::fromUtf8(volume + rest);
}

}  // namespace

namespace winshim {

// Takes drive paths, rooted paths and paths relative to the working directory, and returns the
// spelling found on disk. Empty means that the path cannot be resolved, whether for a bad form, an
// unmapped drive or a missing component.
std::string resolveToLinuxPath(const std::wstring& path, bool applyWow64Redirection) {
    std::string p = toUtf8(path);
    if (p.empty()) return {};
    std::string base;
    std::vector<std::string> parts;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        // "C:name" is relative to a per-drive current folder on Windows; no such folder is kept
        // here, so the form is refused.
        if (p.size() > 2 && p[2] != '\\' && p[2] != '/') return {};
        auto drives = loadDrives();
        auto it = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
        if (it == drives.end()) return {};
        base = it->second;
        parts = splitComponents(p.substr(2));
        // Tested on the split parts, so mixed case, either slash and "." or ".." steps are already
        // out of the way. Only drive paths are redirected.
        if (applyWow64Redirection && parts.size() >= 2 && iequals(parts[0], "windows") && iequals(parts[1], "system32"))
            parts[1] = "SysWOW64";
    } else if (p[0] == '/' || p[0] == '\\') {
        if (p.rfind("\\\\", 0) == 0) return {};  // device and network paths are not files here
        base = "/";
        parts = splitComponents(p);
    } else {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        base = cwd;
        parts = splitComponents(p);
    }
    std::string current = base;
    for (const auto& part : parts) {
        std::string entry = findEntry(current, part);
        if (entry.empty()) return {};
        // A base such as "/" already ends in a slash and must not get a second one.
        current += (current.empty() || current.back() == '/' ? "" : "/") + entry;
    }
    // With no components, as for "C:\", the loop checks nothing, so the drive folder itself is
    // tested here.
    return exists(current) ? current : std::string{};
}

std::wstring ntObjectName(const std::wstring& path) {
    std::string linuxPath = resolveToLinuxPath(path, false);
    return linuxPath.empty() ? std::wstring{} : ntNameOfLinuxPath(linuxPath);
}

}  // namespace winshim

// Checks run in a fixed order: handle, information class, forced status, buffer size. A forced
// status therefore needs a valid file handle and ObjectNameInformation to be used up.
NTSTATUS NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS infoClass, void* info, ULONG infoLength,
                       ULONG* returnLength) {
    int fd = winshim::detail::fileDescriptorOf(handle);
    if (fd < 0) return STATUS_INVALID_HANDLE;
    char target[PATH_MAX];
    // readlink writes no terminator; the byte held back from its size is for the zero set below.
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) return STATUS_INVALID_HANDLE;
    target[n] = 0;
    if (infoClass != ObjectNameInformation) return static_cast<NTSTATUS>(0xC0000003u);  // invalid info class
    std::wstring name = ntNameOfLinuxPath(target);
    ULONG needed = static_cast<ULONG>(sizeof(OBJECT_NAME_INFORMATION) + (name.size() + 1) * sizeof(WCHAR));
    // Set before a forced status or a short buffer can end the call, so a caller can grow its
    // buffer and ask again.
    if (returnLength) *returnLength = needed;
    {
        std::lock_guard<std::mutex> lock(queryMutex());
        if (!forcedStatuses().empty()) {
            NTSTATUS forced = forcedStatuses().front();
            forcedStatuses().pop_front();
            return forced;
        }
    }
    if (!info || infoLength < needed) return STATUS_INFO_LENGTH_MISMATCH;
    auto* result = static_cast<OBJECT_NAME_INFORMATION*>(info);
    // The text sits right behind the structure in the caller's own buffer, and Name.Buffer points
    // into it; it lives as long as that buffer and is not freed separately.
    auto* chars = reinterpret_cast<WCHAR*>(static_cast<char*>(info) + sizeof(OBJECT_NAME_INFORMATION));
    std::copy(name.begin(), name.end(), chars);
    chars[name.size()] = 0;
    // Both lengths are in bytes; only MaximumLength includes the terminator.
    result->Name.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    result->Name.MaximumLength = static_cast<USHORT>((name.size() + 1) * sizeof(WCHAR));
    result->Name.Buffer = chars;
    return STATUS_SUCCESS;
}

namespace winshim::testing {

void setDrive(char letter, const std::string& linuxFolder) {
    // Held from the load to the save, as two processes that each set a drive could otherwise
    // overwrite one another's entry.
    winshim::detail::StateLock lock(drivesPath() + ".lock");
    auto drives = loadDrives();
    char key = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (linuxFolder.empty()) drives.erase(key);
    else drives[key] = linuxFolder;
    saveDrives(drives);
}

void forceNtQueryStatuses(const std::vector<NTSTATUS>& statuses) {
    std::lock_guard<std::mutex> lock(queryMutex());
    // Replaces whatever is left of an earlier list; an empty list ends the forcing.
    forcedStatuses().assign(statuses.begin(), statuses.end());
}

}  // namespace winshim::testing

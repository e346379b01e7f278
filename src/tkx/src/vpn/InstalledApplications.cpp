/*
 * Builds the list of installed programs from the registry: the machine's uninstall keys in both
 * registry views, then, for each user hive loaded under HKEY_USERS, its uninstall key and its
 * Installer products. Every entry found passes through scanEntry, which filters it and normalises
 * its paths, and add, which merges entries of the same name into one map shared by the whole run.
 * Values found earlier win a merge, so the order of the sources matters. The merged entries are
 * sorted by name, and the split-tunnel function turns them into Qt records.
 */
#include "vpn/InstalledApplications.h"

#include <QDir>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "vpn/DisplayIcon.h"
#include "winshim/longpath.h"
#include "winshim/processes.h"
#include "winshim/registry.h"

namespace {

const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::wstring kUserDataKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
// Starts with a backslash because it is appended directly to a SID, unlike the two keys above,
// which are opened under a root.
const std::wstring kUserProductsKey = L"\\Software\\Microsoft\\Installer\\Products";

// Matched anywhere in the display name without regard to case, so "installer" also drops a program
// called "Foo Installer".
const std::vector<std::wstring> kNameWords{
    L"windows kits",         L"redistributable", L"development kit", L"driver kit", L"powershell", L"installer",
    L"microsoft visual c++", L"microsoft .net",  L".net framework",  L"directx",    L"windows sdk"};
// Written with backslashes; scanEntry also tries each with forward slashes, the form a normalised
// location has. The separators at both ends make a part match whole folder names, while
// "steamapps" matches anywhere.
const std::vector<std::wstring> kPathParts{L"steamapps",
                                           L"\\windows\\",
                                           L"\\program files\\windows kits\\",
                                           L"\\program files (x86)\\windows kits\\",
                                           L"\\microsoft.net\\",
                                           L"\\dotnet\\",
                                           L"\\program files (x86)\\talvex vpn\\"};
// Looked for inside the ReleaseType text, so "Security Update" and "Update Rollup" are both
// caught.
const std::vector<std::wstring>& releaseTypes() {
    static const std::vector<std::wstring> words{L"update", L"hotfix", L"security", L"service pack", L"rollup"};
    return words;
}

std::wstring upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return s;
}

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return s;
}

// Compares upper-cased copies of both texts; an empty pattern would match everything.
bool contains(const std::wstring& text, const std::wstring& pattern) {
    return upper(text).find(upper(pattern)) != std::wstring::npos;
}

bool containsAny(const std::wstring& text, const std::vector<std::wstring>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::wstring& p) { return contains(text, p); });
}

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
    // With start position 0, rfind can only match at the beginning and does not search the rest.
    return upper(text).rfind(upper(prefix), 0) == 0;
}

bool endsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && upper(text.substr(text.size() - suffix.size())) == upper(suffix);
}

// Local and domain accounts have SIDs of this form; service accounts such as S-1-5-18 do not. The
// "_Classes" hives beside them hold a user's class registrations, not programs.
bool isUserSid(const std::wstring& name) { return startsWith(name, L"S-1-5-21-") && !endsWith(name, L"_Classes"); }

// Without one leading and one trailing quote and one trailing separator, with forward slashes.
std::wstring normalized(std::wstring path) {
    if (!path.empty() && path.front() == L'"') path.erase(0, 1);
    if (!path.empty() && path.back() == L'"') path.pop_back();
    if (!path.empty() && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::wstring parentFolder(const std::wstring& path) {
    auto last = path.find_last_of(L"/\\");
    if (last == std::wstring::npos) return std::wstring();
    // Skips a run of separators, so C:/App//app.exe gives C:/App. A bare file name, or a path with
    // nothing before its separators, gives an empty string.
    auto end = path.find_last_not_of(L"/\\", last);
    return end == std::wstring::npos ? std::wstring() : normalized(path.substr(0, end + 1));
}

// A registry key and the view it was opened in; closes itself unless it is a predefined root.
class Key {
 public:
    Key() = default;
    Key(HKEY root, int view) : handle_(root), view_(view), owned_(false) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Clears the source's handle so that only the new object closes it.
    Key(Key&& o) noexcept : handle_(o.handle_), view_(o.view_), owned_(o.owned_) { o.handle_ = nullptr; }
    ~Key() {
        if (handle_ && owned_) RegCloseKey(handle_);
    }

    // View 1 is the 32-bit registry, 2 the 64-bit one, and 0 leaves the choice to the system's
    // default for this process.
    static REGSAM viewFlag(int view) { return view == 1 ? KEY_WOW64_32KEY : view == 2 ? KEY_WOW64_64KEY : 0; }

    // Opens in this key's own view, so a walk that began in one view stays in it.
    Key open(const std::wstring& subkey) const { return open(subkey, view_); }
    Key open(const std::wstring& subkey, int view) const {
        Key k;
        // An empty Key comes back on any failure, and opening or reading from an empty Key yields
        // nothing, so callers can chain calls without checking each step.
        if (!handle_ || subkey.empty()) return k;
        HKEY h = nullptr;
        if (RegOpenKeyExW(handle_, subkey.c_str(), 0, KEY_READ | viewFlag(view), &h) == ERROR_SUCCESS) {
            k.handle_ = h;
            k.view_ = view;
            k.owned_ = true;
        }
        return k;
    }

    explicit operator bool() const { return handle_ != nullptr; }
    int view() const { return view_; }

    std::vector<std::wstring> subkeys() const {
        std::vector<std::wstring> names;
        DWORD count = 0, maxLen = 0;
        if (!handle_ || RegQueryInfoKeyW(handle_, nullptr, nullptr, nullptr, &count, &maxLen, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return names;
        // The reported maximum length leaves out the terminating null, hence the extra character.
        std::vector<wchar_t> buffer(maxLen + 1);
        for (DWORD i = 0; i < count; ++i) {
            // Must be set again on each pass, because the call replaces it with the length of the
            // name it read.
            DWORD len = static_cast<DWORD>(buffer.size());
            const LSTATUS rc = RegEnumKeyExW(handle_, i, buffer.data(), &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS)) break;
            // A name that cannot be read, for example one added since the query and longer than
            // the buffer, is skipped and the rest are still listed.
            if (rc != ERROR_SUCCESS) continue;
            if (len > 0) names.emplace_back(buffer.data(), len);
        }
        return names;
    }

    // The value as text: strings as stored (expanded for REG_EXPAND_SZ), numbers in decimal,
    // the first of a multi-string; anything else, missing or empty reads as "".
    std::wstring text(const wchar_t* name) const {
        DWORD type = 0, size = 0;
        if (!handle_ || RegQueryValueExW(handle_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
            return std::wstring();
        // The registry does not guarantee that a string is stored with its terminator, or with an
        // even number of bytes. The zeroed extra bytes make sure the text ends inside the buffer.
        std::vector<BYTE> data(size + sizeof(wchar_t) * 2, 0);
        if (RegQueryValueExW(handle_, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::wstring();
        const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
        switch (type) {
            case REG_SZ:
            case REG_MULTI_SZ:
                return std::wstring(chars);
            case REG_EXPAND_SZ: {
                const std::wstring stored(chars);
                const DWORD needed = ExpandEnvironmentStringsW(stored.c_str(), nullptr, 0);
                // When expansion fails, or the result has outgrown the buffer since it was
                // measured, the unexpanded text is returned instead.
                if (needed == 0) return stored;
                std::vector<wchar_t> out(needed);
                const DWORD got = ExpandEnvironmentStringsW(stored.c_str(), out.data(), needed);
                return got == 0 || got > needed ? stored : std::wstring(out.data());
            }
            case REG_DWORD: {
                DWORD v = 0;
                std::copy(data.begin(), data.begin() + std::min<size_t>(4, size), reinterpret_cast<BYTE*>(&v));
                return std::to_wstring(v);
            }
            default:
                return std::wstring();
        }
    }

 private:
    HKEY handle_ = nullptr;
    int view_ = 0;
    bool owned_ = true;
};

// The long forms of paths, asked once per path for the life of the process.
std::wstring longForm(const std::wstring& path) {
    static std::mutex mutex;
    static std::unordered_map<std::wstring, std::wstring> cache;
    {
        // The lock is not held during the file system query below, so a slow path does not hold up
        // other threads. Two threads may then resolve the same path; emplace keeps the first
        // result.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(path);
        if (it != cache.end()) return it->second;
    }
    std::wstring result = path;
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed > 0) {
        std::vector<wchar_t> buffer(needed);
        const DWORD got = GetLongPathNameW(path.c_str(), buffer.data(), needed);
        // On success the returned length excludes the terminator and so is below the measured
        // size. A path that cannot be resolved, such as a missing file, is kept and cached as it
        // was given.
        if (got > 0 && got < needed) result.assign(buffer.data(), got);
    }
    std::lock_guard<std::mutex> lock(mutex);
    cache.emplace(path, result);
    return result;
}

void parseDisplayIcon(const std::wstring& value, std::wstring& iconPath, std::int32_t& iconIndex) {
    iconPath.clear();
    iconIndex = 0;
    if (value.empty()) return;
    DisplayIconParts parts = splitDisplayIcon(value);
    std::wstring path = std::move(parts.path);
    iconIndex = parts.index;
    while (!path.empty() && path.back() == L'"') path.pop_back();
    while (!path.empty() && path.front() == L'"') path.erase(0, 1);
    // The quotes have to be gone by now, since a quoted string names no file. A value of
    // "C:\App\app.exe" in quotes followed by ,3 ends as C:/App/app.exe with index 3.
    if (!path.empty()) path = longForm(path);
    iconPath = normalized(path);
}

int integerValue(const std::wstring& text) {
    if (text.empty()) return 0;
    try {
        size_t used = 0;
        const long v = std::stol(text, &used, 10);
        // The whole text must be a number: "1" gives 1, but "1x" gives 0. Text with no number, or
        // one out of range, makes stol throw and gives 0 as well.
        return used == text.size() ? static_cast<int>(v) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

using Entries = std::unordered_map<std::wstring, InstalledAppEntry>;

void add(Entries& entries, InstalledAppEntry entry) {
    // Names that differ only in case share one entry.
    const std::wstring key = lower(entry.name);
    auto it = entries.find(key);
    if (it == entries.end()) {
        entries.emplace(key, std::move(entry));
        return;
    }
    InstalledAppEntry& existing = it->second;
    // The same name in the 32-bit and the 64-bit view counts as two installations, and both are
    // kept. If "App" came from view 1, one from view 2 is stored under "app_x64"; a further one
    // from view 2 finds that key taken and is dropped. An entry of view 0 is merged instead.
    if (existing.view != 0 && entry.view != 0 && existing.view != entry.view) {
        const std::wstring other = key + (entry.view == 2 ? L"_x64" : L"_x86");
        entries.emplace(other, std::move(entry));  // keeps what is there already
        return;
    }
    if (existing.view == 0 && entry.view != 0) existing.view = entry.view;
    // Path and index are taken together, because an index only has meaning in the file it was
    // stored with.
    if (existing.iconPath.empty() && !entry.iconPath.empty()) {
        existing.iconPath = entry.iconPath;
        existing.iconIndex = entry.iconIndex;
    }
    if (existing.location.empty() && !entry.location.empty()) existing.location = entry.location;
    if (existing.version.empty() && !entry.version.empty()) existing.version = entry.version;
    if (existing.uninstallString.empty() && !entry.uninstallString.empty())
        existing.uninstallString = entry.uninstallString;
}

bool mentionsWinSxS(const std::wstring& text) {
    return contains(text, L"\\windows\\winsxs\\") || contains(text, L"/windows/winsxs/");
}

// The tests every uninstall entry goes through; `uninstallKey` adds the two that only apply to
// the uninstall keys (ParentKeyName and ReleaseType).
void scanEntry(const Key& entry, int view, bool uninstallKey, Entries& entries) {
    if (!entry) return;
    // Windows sets this value to 1 for components that are not to be shown in its list of
    // programs.
    if (integerValue(entry.text(L"SystemComponent")) == 1) return;
    if (uninstallKey) {
        if (!entry.text(L"ParentKeyName").empty()) return;
        const std::wstring releaseType = entry.text(L"ReleaseType");
        if (!releaseType.empty() && containsAny(releaseType, releaseTypes())) return;
    }
    const std::wstring name = entry.text(L"DisplayName");
    if (name.empty()) return;
    InstalledAppEntry app;
    app.name = name;
    app.location = normalized(entry.text(L"InstallLocation"));
    app.uninstallString = entry.text(L"UninstallString");
    parseDisplayIcon(entry.text(L"DisplayIcon"), app.iconPath, app.iconIndex);
    // Without an install location the icon's folder stands in: C:/App/app.exe gives C:/App. An
    // entry with neither is dropped, as there is no folder to identify the program by.
    if (app.location.empty() && !app.iconPath.empty()) app.location = parentFolder(app.iconPath);
    if (app.location.empty()) return;
    if (containsAny(name, kNameWords)) return;
    // The folder parts end in a separator, which the normalised location has lost: the location
    // is tested with one added, so that a folder itself (this program's own, the Windows folder)
    // is left out and not only what lies below it.
    const std::wstring folder = app.location + L"/";
    for (const auto& part : kPathParts) {
        std::wstring slashed = part;
        std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
        if (contains(folder, part) || contains(folder, slashed)) return;
    }
    if (mentionsWinSxS(folder) || mentionsWinSxS(app.iconPath)) return;
    if (!app.uninstallString.empty() && mentionsWinSxS(app.uninstallString)) return;
    app.version = entry.text(L"DisplayVersion");
    app.view = view;
    add(entries, std::move(app));
}

void scanUninstallKey(const Key& key, Entries& entries) {
    // A key that could not be opened has no subkeys, so a missing source adds nothing.
    for (const auto& name : key.subkeys()) scanEntry(key.open(name), key.view(), true, entries);
}

void scanInstallerProducts(const Key& products, Entries& entries) {
    const Key machine(HKEY_LOCAL_MACHINE, 0);
    // The product records lie in the machine hive, filed by user SID, and are looked up in both
    // views; the view each was found in goes into its entry.
    Key userData[] = {machine.open(kUserDataKey, 1), machine.open(kUserDataKey, 2)};
    if (!userData[0] && !userData[1]) return;
    for (const auto& code : products.subkeys()) {
        for (const Key& data : userData) {
            if (!data) continue;
            for (const auto& sid : data.subkeys()) {
                if (!isUserSid(sid)) continue;
                // Each product code is tried under every user SID, not only that of the hive it
                // came from. Most combinations may not exist; they open as an empty Key, which
                // scanEntry ignores.
                scanEntry(data.open(sid + L"\\Products\\" + code + L"\\InstallProperties"), data.view(), false,
                          entries);
            }
        }
    }
}

template <class F>
void guarded(F f) {
    // Entries added before an exception stay in the map, since the scans write to it directly.
    try {
        f();
    } catch (...) {
        // One unreadable source leaves out only what it would have added.
    }
}

}  // namespace

std::vector<InstalledAppEntry> enumerateInstalledApplications() {
    Entries entries;
    const Key machine(HKEY_LOCAL_MACHINE, 0);
    // The machine keys come first, so their values take precedence; later sources only fill fields
    // that are still empty or add new names.
    guarded([&] { scanUninstallKey(machine.open(kUninstallKey, 1), entries); });
    guarded([&] { scanUninstallKey(machine.open(kUninstallKey, 2), entries); });
    guarded([&] {
        const Key users(HKEY_USERS, 0);
        for (const auto& sid : users.subkeys()) {
            if (!isUserSid(sid)) continue;
            // Guarded separately inside the outer guard, so a failure in one user's hive does not
            // end the loop over the others.
            guarded([&] { scanUninstallKey(users.open(sid + L"\\" + kUninstallKey, 0), entries); });
            guarded([&] { scanInstallerProducts(users.open(sid + kUserProductsKey, 0), entries); });
        }
    });
    std::vector<InstalledAppEntry> result;
    result.reserve(entries.size());
    for (auto& [key, entry] : entries) result.push_back(std::move(entry));
    // The map has no useful order of its own. Entries with equal names, such as the two views of
    // one program, may come out in either order.
    std::sort(result.begin(), result.end(),
              [](const InstalledAppEntry& a, const InstalledAppEntry& b) { return upper(a.name) < upper(b.name); });
    return result;
}

std::vector<Application> installedApplicationsForSplitTunnel() {
    auto cleaned = [](const std::wstring& path) {
        // Also resolves what normalising left in place, such as doubled separators and "..":
        // C:/App//bin/.. becomes C:/App.
        return QDir::cleanPath(QDir::fromNativeSeparators(QString::fromStdWString(path)));
    };
    std::vector<Application> out;
    for (const InstalledAppEntry& entry : enumerateInstalledApplications()) {
        if (entry.location.empty()) continue;
        out.push_back(Application{QString::fromStdWString(entry.name), cleaned(entry.location), cleaned(entry.iconPath),
                                  entry.iconIndex});
    }
    return out;
}

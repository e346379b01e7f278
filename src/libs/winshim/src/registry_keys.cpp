// Open registry keys: the handle table of HKEYs, where a key lives in the store (the
// predefined roots and the 32-bit view of the machine's software), and the openings tests
// make fail.
#include "registry_keys.h"

#include <map>
#include <mutex>

namespace winshim::registry::detail {

namespace {

// Handles count up from here in steps of 8: the first three keys get 0x10000, 0x10008 and 0x10010.
constexpr std::uintptr_t kFirstHandle = 0x10000;

std::mutex& handleMutex() {
    static std::mutex m;
    return m;
}
std::map<std::uintptr_t, OpenKey>& handles() {
    static std::map<std::uintptr_t, OpenKey> table;
    return table;
}
std::uintptr_t& nextHandle() {
    static std::uintptr_t next = kFirstHandle;
    return next;
}

}  // namespace

bool isPredefined(HKEY k) {
    return k == HKEY_LOCAL_MACHINE || k == HKEY_USERS || k == HKEY_CURRENT_USER || k == HKEY_CLASSES_ROOT;
}

// Returns a copy, so the result stays usable after another thread releases the handle. A
// predefined root has no table entry: it comes back with no components, view 0 and full access.
std::optional<OpenKey> lookupKey(HKEY k) {
    if (isPredefined(k)) return OpenKey{k, {}, 0, KEY_ALL_ACCESS};
    std::lock_guard<std::mutex> lock(handleMutex());
    auto it = handles().find(reinterpret_cast<std::uintptr_t>(k));
    if (it == handles().end()) return std::nullopt;
    return it->second;
}

HKEY allocateKey(const OpenKey& key) {
    std::lock_guard<std::mutex> lock(handleMutex());
    std::uintptr_t id = nextHandle();
    // releaseKey leaves this counter alone, so the number of a closed key is not handed to the
    // next one: a stale handle finds nothing instead of another key.
    nextHandle() += 8;
    handles()[id] = key;
    return reinterpret_cast<HKEY>(id);
}

// HKEY_CURRENT_USER takes its first component from the store's image, so the caller must hold a
// successful Lock.
Path physical(Store& store, HKEY root, const std::vector<std::wstring>& comps, REGSAM view) {
    Path p;
    if (root == HKEY_LOCAL_MACHINE) {
        p.hive = Hive::LocalMachine;
    } else if (root == HKEY_CLASSES_ROOT) {
        p.hive = Hive::LocalMachine;
        p.comps = {L"Software", L"Classes"};
    } else {
        p.hive = Hive::Users;
        if (root == HKEY_CURRENT_USER) p.comps.push_back(store.state().sid);
    }
    p.comps.insert(p.comps.end(), comps.begin(), comps.end());
    // Tested once the root's own components are in place, so HKEY_CLASSES_ROOT is redirected too:
    // .txt in the 32-bit view becomes Software\WOW6432Node\Classes\.txt. A path that already names
    // WOW6432Node stays as it is, or it would get the component twice.
    if (p.hive == Hive::LocalMachine && (view & KEY_WOW64_32KEY) && !p.comps.empty() &&
        winshim::toLower(p.comps[0]) == L"software" &&
        !(p.comps.size() >= 2 && winshim::toLower(p.comps[1]) == L"wow6432node"))
        p.comps.insert(p.comps.begin() + 1, L"WOW6432Node");
    return p;
}

namespace {

struct OpenFailure {
    HKEY root;
    std::vector<std::wstring> comps;
    DWORD code;
};
std::mutex& failureMutex() {
    static std::mutex m;
    return m;
}
std::vector<OpenFailure>& openFailures() {
    static std::vector<OpenFailure> list;
    return list;
}

}  // namespace

std::optional<DWORD> armedOpenFailure(Store& store, const Path& target) {
    std::lock_guard<std::mutex> lock(failureMutex());
    for (const auto& f : openFailures()) {
        // Resolving the armed path in both views makes Software\Foo of HKEY_LOCAL_MACHINE match
        // Software\WOW6432Node\Foo as well. With several matches, the one armed first gives the
        // code.
        for (REGSAM view : {REGSAM{0}, KEY_WOW64_32KEY}) {
            Path p = physical(store, f.root, f.comps, view);
            if (p.hive != target.hive || p.comps.size() != target.comps.size()) continue;
            bool same = true;
            for (size_t i = 0; i < p.comps.size() && same; ++i)
                same = winshim::toLower(p.comps[i]) == winshim::toLower(target.comps[i]);
            if (same) return f.code;
        }
    }
    return std::nullopt;
}
// Also false for a predefined root, which is not in the table.
bool releaseKey(HKEY k) {
    std::lock_guard<std::mutex> lock(handleMutex());
    return handles().erase(reinterpret_cast<std::uintptr_t>(k)) > 0;
}

int openKeyCount() {
    std::lock_guard<std::mutex> lock(handleMutex());
    return static_cast<int>(handles().size());
}

void armOpenFailure(HKEY root, const std::wstring& path, DWORD code) {
    std::lock_guard<std::mutex> lock(failureMutex());
    openFailures().push_back(OpenFailure{root, splitPath(path), code});
}

void clearOpenFailures() {
    std::lock_guard<std::mutex> lock(failureMutex());
    openFailures().clear();
}

}  // namespace winshim::registry::detail

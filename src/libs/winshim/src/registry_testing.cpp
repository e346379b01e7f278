// Test control of the registry: fill and read keys in any hive and view, choose the
// current user, and make opening a key fail.
#include <stdexcept>
#include <string>

#include "registry_keys.h"
#include "registry_store.h"
#include "winshim/testing/registry.h"

using namespace winshim::registry;
using namespace winshim::registry::detail;

namespace winshim::testing {

namespace {

// Test control fails loudly when the store cannot be reached: a test that set up nothing
// must not go on as if it had.
void require(const Lock& lock) {
    // Lock does not throw when the store is out of reach, it reports through status(), so each
    // function here that takes a Lock has to call this before touching store.state().
    if (lock.status() != ERROR_SUCCESS)
        throw std::runtime_error("winshim: the registry store cannot be reached, error " +
                                 std::to_string(lock.status()));
}

// Default adds no flag, which is also what readKeyTree() and replaceKeyTree() pass to physical(),
// so a test using the default view addresses the same key as they do.
REGSAM viewFlag(RegView view) {
    switch (view) {
        case RegView::Wow32:
            return KEY_WOW64_32KEY;
        case RegView::Wow64:
            return KEY_WOW64_64KEY;
        default:
            return 0;
    }
}

}  // namespace

// Only the two hive trees are replaced by empty nodes. The current user's SID stays as it was, and
// armed open failures are cleared separately by clearRegistryOpenFailures().
void resetRegistry() {
    Store& store = Store::instance();
    Lock lock(store, true);
    require(lock);
    store.state().hklm = Node{};
    store.state().hku = Node{};
    store.save();
}

// The SID is stored as given, with no check of its form, and it is what currentUserSid() returns
// from then on.
void setCurrentUserSid(const std::wstring& sid) {
    Store& store = Store::instance();
    Lock lock(store, true);
    require(lock);
    store.state().sid = sid;
    store.save();
}

// The full qualification matters: an unqualified call would find this function first and recurse
// without end. The function called returns an empty string when the store cannot be reached, where
// the other readers here throw.
std::wstring currentUserSid() { return winshim::registry::currentUserSid(); }

std::uint64_t registryStoreGeneration() {
    Store& store = Store::instance();
    Lock lock(store, false);
    require(lock);
    return store.state().generation;
}

// Missing keys on the way are created by ensure(). The map key is the lowercased name while
// StoredValue keeps the spelling given: setting "Run" and then "RUN" leaves one entry under "run",
// named "RUN".
void setRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                      const winshim::registry::Value& value, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, true);
    require(lock);
    Node& node = store.ensure(physical(store, root, splitPath(path), viewFlag(view)), nullptr);
    node.values[winshim::toLower(name)] = StoredValue{name, value};
    store.save();
}

// A missing key and a missing value both give std::nullopt; use registryKeyExists() to tell them
// apart. The value is copied into the result while the lock is still held, so it stays valid after
// later changes to the store.
std::optional<winshim::registry::Value> registryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                                                      RegView view) {
    Store& store = Store::instance();
    Lock lock(store, false);
    require(lock);
    Node* node = store.find(physical(store, root, splitPath(path), viewFlag(view)));
    if (!node) return std::nullopt;
    auto it = node->values.find(winshim::toLower(name));
    if (it == node->values.end()) return std::nullopt;
    return it->second.value;
}

void createRegistryKey(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, true);
    require(lock);
    store.ensure(physical(store, root, splitPath(path), viewFlag(view)), nullptr);
    store.save();
}

bool registryKeyExists(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, false);
    require(lock);
    return store.find(physical(store, root, splitPath(path), viewFlag(view))) != nullptr;
}

// The failure is armed for a root and path without a view, unlike the functions above that take a
// RegView.
void failRegistryOpen(HKEY root, const std::wstring& path, DWORD code) { armOpenFailure(root, path, code); }

void clearRegistryOpenFailures() { clearOpenFailures(); }

int openRegistryHandles() { return openKeyCount(); }

}  // namespace winshim::testing

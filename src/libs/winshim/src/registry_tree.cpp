// Whole key trees, read and replaced in one step: what the layer's Qt settings on registry
// paths keep in the registry.
#include <algorithm>

#include "registry_keys.h"
#include "registry_store.h"
#include "winshim/support/faults.h"
#include "winshim/support/registry_values.h"

using namespace winshim::registry::detail;

namespace winshim::registry {

namespace {

// The maps of a Node are keyed by lowercased names, so the spelling for the caller comes from the
// stored name and not from the key. Nothing in `out` is cleared here; readKeyTree() hands in an
// empty tree.
void toTree(const Node& node, KeyTree& out) {
    for (const auto& [k, sv] : node.values) out.values[sv.name] = sv.value;
    for (const auto& [k, child] : node.keys) toTree(child, out.subkeys[child.name]);
}

// Counts levels below the root of the tree, not keys: without subkeys it is 0, and with A holding
// B, B gives 0, A gives 1 and the root gives 2.
std::size_t depthOf(const KeyTree& tree) {
    std::size_t deepest = 0;
    for (const auto& [name, sub] : tree.subkeys) deepest = std::max(deepest, 1 + depthOf(sub));
    return deepest;
}

// Clearing first makes this a replacement and not a merge: values and subkeys that the tree does
// not name are gone afterwards. Value names that differ only in case share one lowercased entry,
// and the last one visited stays.
void fromTree(const KeyTree& tree, Node& node) {
    node.values.clear();
    node.keys.clear();
    for (const auto& [name, value] : tree.values) node.values[winshim::toLower(name)] = StoredValue{name, value};
    for (const auto& [name, sub] : tree.subkeys) fromTree(sub, node.ensureChild(name, nullptr));
}

}  // namespace

// `out` is emptied before anything can fail, so a false return leaves an empty tree and not the
// caller's old one. `status` may be null; when given, it tells a missing key from a store that
// cannot be reached.
bool readKeyTree(HKEY root, const std::wstring& path, KeyTree& out, DWORD* status) {
    out = KeyTree{};
    Store& store = Store::instance();
    Lock lock(store, false);
    if (lock.status() != ERROR_SUCCESS) {
        if (status) *status = lock.status();
        return false;
    }
    Node* node = store.find(physical(store, root, splitPath(path), 0));
    if (status) *status = node ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    if (!node) return false;
    toTree(*node, out);
    return true;
}

DWORD replaceKeyTree(HKEY root, const std::wstring& path, const KeyTree& tree) {
    if (auto code = winshim::detail::injectedFailure("replaceKeyTree")) return *code;
    Store& store = Store::instance();
    Lock lock(store, true);
    if (lock.status() != ERROR_SUCCESS) return lock.status();
    const Path target = physical(store, root, splitPath(path), 0);
    // Checked before ensure(), so that a tree too deep is refused without creating the target key.
    // A sum equal to kMaxKeyDepth still passes: a target of 3 components with a tree 2 levels deep
    // counts as 5.
    if (target.comps.size() + depthOf(tree) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    Node& node = store.ensure(target, nullptr);
    fromTree(tree, node);
    return store.save();
}

// An empty result can also mean that the store could not be reached; no error is passed on.
std::wstring currentUserSid() {
    Store& store = Store::instance();
    Lock lock(store, false);
    if (lock.status() != ERROR_SUCCESS) return {};
    return store.state().sid;
}

}  // namespace winshim::registry

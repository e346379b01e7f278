// The Reg* calls over the registry store: open keys, typed values in the layouts the calls
// document, the size protocols, and enumeration in the store's stable order.
#include "winshim/registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "environment.h"
#include "registry_keys.h"
#include "registry_notify.h"
#include "registry_store.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"

namespace {

using namespace winshim::registry;
using namespace winshim::registry::detail;

// Lays a stored value out as the bytes callers receive. Texts carry their terminator, and numbers
// go low byte first whatever the machine's order: the REG_DWORD 0x01020304 becomes 04 03 02 01.
std::vector<std::uint8_t> rawData(const Value& v) {
    std::vector<std::uint8_t> out;
    auto appendText = [&out](const std::wstring& t) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(t.c_str());
        out.insert(out.end(), b, b + (t.size() + 1) * sizeof(wchar_t));
    };
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            appendText(v.text);
            break;
        case REG_MULTI_SZ:
            for (const auto& s : v.strings) appendText(s);
            // The empty string closes the list, so an empty list is still one terminator long.
            appendText(std::wstring());
            break;
        case REG_DWORD:
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v.number >> (8 * i)));
            break;
        case REG_QWORD:
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v.number >> (8 * i)));
            break;
        default:
            out = v.bytes;
    }
    return out;
}

// The reverse of rawData, for bytes handed in by a caller. Text need not be terminated: it ends at
// the first zero or at the end of the data, and leftover bytes that fill no whole character are
// dropped.
Value parseData(DWORD type, const BYTE* data, DWORD size) {
    Value v;
    v.type = type;
    auto wide = [&]() {
        std::wstring all;
        if (data) all.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
        return all;
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring t = wide();
            auto end = t.find(L'\0');
            v.text = end == std::wstring::npos ? t : t.substr(0, end);
            break;
        }
        case REG_MULTI_SZ: {
            std::wstring t = wide();
            size_t pos = 0;
            // For "a\0bc\0\0" the loop takes "a" at 0 and "bc" at 2, then finds a zero right at 5
            // and stops. A last string without a terminator is still taken.
            while (pos < t.size()) {
                auto end = t.find(L'\0', pos);
                if (end == std::wstring::npos) end = t.size();
                if (end == pos) break;  // the empty string ends the list
                v.strings.push_back(t.substr(pos, end - pos));
                pos = end + 1;
            }
            break;
        }
        case REG_DWORD:
        case REG_QWORD: {
            const DWORD width = type == REG_DWORD ? 4 : 8;
            // Stops at the shorter of the type's width and the data, so a REG_DWORD given 8 bytes
            // keeps the first 4.
            for (DWORD i = 0; i < width && i < size; ++i) v.number |= std::uint64_t{data[i]} << (8 * i);
            break;
        }
        default:
            if (data) v.bytes.assign(data, data + size);
    }
    return v;
}

// Sets the last error and returns the same code, so callers can look at either.
LSTATUS fail(DWORD code) {
    SetLastError(code);
    return static_cast<LSTATUS>(code);
}

// The size protocol for value data, in bytes. Without a buffer only the size is reported; with one
// that is too small nothing is copied, and *cbData tells what is needed. A 4-byte value with room
// for 2 gives ERROR_MORE_DATA and 4. With both pointers null the call just confirms that the value
// exists.
LSTATUS copyOut(const std::vector<std::uint8_t>& raw, LPBYTE data, LPDWORD cbData) {
    if (data && !cbData) return fail(ERROR_INVALID_PARAMETER);
    if (cbData) {
        // Saved first, because the next line overwrites the caller's room with the real size.
        const DWORD room = *cbData;
        *cbData = static_cast<DWORD>(raw.size());
        if (data) {
            if (room < raw.size()) return fail(ERROR_MORE_DATA);
            if (!raw.empty()) std::memcpy(data, raw.data(), raw.size());
        }
    }
    return ERROR_SUCCESS;
}

// Counts characters, and the count changes meaning: on input it is the room with the terminator,
// on success the length without it. For "Run", a count of 3 fails and becomes 4; a count of 4
// succeeds and becomes 3.
LSTATUS copyName(const std::wstring& name, LPWSTR out, LPDWORD cch) {
    if (!out || !cch) return fail(ERROR_INVALID_PARAMETER);
    if (*cch <= name.size()) {
        *cch = static_cast<DWORD>(name.size() + 1);
        return fail(ERROR_MORE_DATA);
    }
    std::wmemcpy(out, name.c_str(), name.size() + 1);
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// A null name means the same as an empty one: the unnamed value, or the key itself where a subkey
// is expected.
std::wstring nameOf(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

// Shared body of opening and creating. It extends a copy of the base key by the subkey's parts,
// resolves the result under the store lock and allocates a handle only once all has succeeded, so
// after a failure *out stays null.
LSTATUS openOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY out, bool create, LPDWORD disposition) {
    if (!out) return fail(ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (auto code = winshim::detail::injectedFailure(create ? "RegCreateKeyExW" : "RegOpenKeyExW")) return fail(*code);
    auto base = lookupKey(hKey);
    if (!base) return fail(ERROR_INVALID_HANDLE);
    OpenKey key = *base;
    for (auto& c : splitPath(nameOf(lpSubKey))) key.comps.push_back(c);
    // A view flag in `sam` replaces the base key's view; without one the new key inherits it.
    if (sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)) key.view = sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    // Kept with the handle, and compared later by withKey when a call names the rights it needs.
    key.access = sam;
    Store& store = Store::instance();
    // `create` also asks for the lock in write mode, since ensure and save may change the store.
    Lock lock(store, create);
    if (lock.status() != ERROR_SUCCESS) return fail(lock.status());
    Path p = physical(store, key.root, key.comps, key.view);
    if (auto code = armedOpenFailure(store, p)) return fail(*code);
    // The limit applies to the resolved path, not just to the subkey passed in.
    if (create && p.comps.size() > kMaxKeyDepth) return fail(ERROR_INVALID_PARAMETER);
    if (create) {
        bool created = false;
        store.ensure(p, &created);
        // Saves only when a key was really added; opening an existing one writes nothing.
        if (created) {
            if (DWORD rc = store.save(); rc != ERROR_SUCCESS) return fail(rc);
        }
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    } else if (!store.find(p)) {
        return fail(ERROR_FILE_NOT_FOUND);
    }
    *out = allocateKey(key);
    return ERROR_SUCCESS;
}

// Runs `f(node)` on the key of an open handle under the store lock.
template <class F>
LSTATUS withKey(HKEY hKey, bool write, REGSAM needed, F f) {
    // A handle holds a path, not a node, so the path is resolved again on each call. `f` reports a
    // modification through `changed` and returns a plain code; locking, saving and the last error
    // are handled here.
    auto key = lookupKey(hKey);
    if (!key) return fail(ERROR_INVALID_HANDLE);
    // All the rights in `needed` must have been granted when the key was opened; zero skips the
    // check.
    if (needed && (key->access & needed) != needed) return fail(ERROR_ACCESS_DENIED);
    Store& store = Store::instance();
    Lock lock(store, write);
    if (lock.status() != ERROR_SUCCESS) return fail(lock.status());
    Path p = physical(store, key->root, key->comps, key->view);
    Node* node = store.find(p);
    if (!node) {
        // A root or predefined key may not exist in the store yet, so a write creates it on the
        // spot.
        if (write && (key->comps.empty() || isPredefined(hKey))) {
            node = &store.ensure(p, nullptr);
        } else {
            // A missing root was simply not there, while another key must have existed when its
            // handle was made, so it counts as deleted.
            return fail(key->comps.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        }
    }
    bool changed = false;
    LSTATUS rc = f(*node, store, p, changed);
    // Nothing is saved when `f` fails or leaves `changed` false.
    if (rc == ERROR_SUCCESS && write && changed) {
        if (DWORD s = store.save(); s != ERROR_SUCCESS) return fail(s);
    }
    if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
    return rc;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return openOrCreate(hKey, lpSubKey, samDesired, phkResult, false, nullptr);
}

// The unnamed parameters are accepted but have no effect.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
    return openOrCreate(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
}

// Predefined keys are not released, so closing one succeeds and leaves it usable. For other
// handles, notifications end only after the release has succeeded, so an unknown handle touches
// nothing.
LSTATUS RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey)) return ERROR_SUCCESS;
    if (!releaseKey(hKey)) return fail(ERROR_INVALID_HANDLE);
    endNotifications(hKey);
    return ERROR_SUCCESS;
}

// Each output pointer may be null. Name lengths are in characters without the terminator and data
// lengths in bytes, so a caller adds one to a name length before sizing its buffer. Class,
// security descriptor and write time are reported as empty or zero.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    if (auto code = winshim::detail::injectedFailure("RegQueryInfoKeyW")) return fail(*code);
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        DWORD maxKey = 0, maxName = 0, maxData = 0;
        for (const auto& [k, child] : node.keys)
            maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child.name.size()));
        for (const auto& [k, sv] : node.values) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>(sv.name.size()));
            // Measured through rawData, so it matches the size RegQueryValueExW reports for the
            // same value, terminators included.
            maxData = std::max<DWORD>(maxData, static_cast<DWORD>(rawData(sv.value).size()));
        }
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = L'\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(node.keys.size());
        if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxKey;
        if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
        if (lpcValues) *lpcValues = static_cast<DWORD>(node.values.size());
        if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
        if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
        if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

// The index counts in the order of the node's container, so adding or deleting keys between calls
// can shift it. Callers count up from 0 until ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (auto code = winshim::detail::injectedFailure("RegEnumKeyExW")) return fail(*code);
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        if (dwIndex >= node.keys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = node.keys.begin();
        std::advance(it, dwIndex);
        if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = L'\0';
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        // When the name does not fit, the caller can repeat the same index with the larger count
        // it gets back.
        return copyName(it->second.name, lpName, lpcchName);
    });
}

// Returns the data as stored: a REG_EXPAND_SZ text is not expanded here, unlike in RegGetValueW.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (auto code = winshim::detail::injectedFailure("RegQueryValueExW")) return fail(*code);
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        // Values are filed under their lower-case name, which makes the lookup ignore case.
        auto it = node.values.find(winshim::toLower(nameOf(lpValueName)));
        if (it == node.values.end()) return ERROR_FILE_NOT_FOUND;
        // Written before the size check, so the type is known even when the buffer turns out too
        // small.
        if (lpType) *lpType = it->second.value.type;
        return copyOut(rawData(it->second.value), lpData, lpcbData);
    });
}

// Reads a value in one call, opening and closing the subkey if one is given. It adds two things to
// RegQueryValueExW: expansion of environment names and a filter on the type.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
    if (auto code = winshim::detail::injectedFailure("RegGetValueW")) return fail(*code);
    HKEY key = hkey;
    bool opened = false;
    if (lpSubKey && *lpSubKey) {
        REGSAM view = 0;
        if (dwFlags & RRF_SUBKEY_WOW6432KEY) view = KEY_WOW64_32KEY;
        // Comes second, so the 64-bit view wins when both flags are set.
        if (dwFlags & RRF_SUBKEY_WOW6464KEY) view = KEY_WOW64_64KEY;
        if (LSTATUS rc = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE | view, &key); rc != ERROR_SUCCESS) return rc;
        opened = true;
    }
    LSTATUS rc = withKey(key, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        auto it = node.values.find(winshim::toLower(nameOf(lpValue)));
        if (it == node.values.end()) return ERROR_FILE_NOT_FOUND;
        // A copy, so that expansion does not alter the stored value.
        Value v = it->second.value;
        // From here on the replacement counts: the type filter, the reported type and the size all
        // come from the expanded value, not the stored one.
        if (v.type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
            v = Value::sz(winshim::detail::expandEnvironment(v.text));
        DWORD bit = 0;
        switch (v.type) {
            case REG_NONE:
                bit = RRF_RT_REG_NONE;
                break;
            case REG_SZ:
                bit = RRF_RT_REG_SZ;
                break;
            case REG_EXPAND_SZ:
                bit = RRF_RT_REG_EXPAND_SZ;
                break;
            case REG_BINARY:
                bit = RRF_RT_REG_BINARY;
                break;
            case REG_DWORD:
                bit = RRF_RT_REG_DWORD;
                break;
            case REG_MULTI_SZ:
                bit = RRF_RT_REG_MULTI_SZ;
                break;
            case REG_QWORD:
                bit = RRF_RT_REG_QWORD;
                break;
            default:
                // A type with no flag of its own gets no bit and is therefore refused by the test
                // below.
                bit = 0;
        }
        // The caller lists the types it accepts. A REG_SZ asked for with RRF_RT_REG_DWORD alone
        // ends here, before the type or size outputs are written.
        if (!(dwFlags & bit)) return ERROR_UNSUPPORTED_TYPE;
        if (pdwType) *pdwType = v.type;
        return copyOut(rawData(v), static_cast<LPBYTE>(pvData), pcbData);
    });
    // Reached whether the read worked or not, so the subkey's handle does not leak. The caller's
    // own handle is left open.
    if (opened) RegCloseKey(key);
    return rc;
}

// The data is parsed before the store lock is taken, and the handle must have been opened with
// KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (auto code = winshim::detail::injectedFailure("RegSetValueExW")) return fail(*code);
    Value v = parseData(dwType, lpData, cbData);
    return withKey(hKey, true, KEY_SET_VALUE, [&](Node& node, Store&, const Path&, bool& changed) -> LSTATUS {
        std::wstring name = nameOf(lpValueName);
        // Filed in lower case with the caller's spelling kept beside it. Setting "Path" and then
        // "PATH" leaves one value, now spelled "PATH".
        node.values[winshim::toLower(name)] = StoredValue{name, v};
        changed = true;
        return ERROR_SUCCESS;
    });
}

// Without a subkey it empties the key but keeps the key itself; with one, that subkey goes too.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return withKey(hKey, true, 0, [&](Node& node, Store& store, const Path& p, bool& changed) -> LSTATUS {
        auto sub = splitPath(nameOf(lpSubKey));
        if (sub.empty()) {
            node.keys.clear();
            node.values.clear();
            changed = true;
            return ERROR_SUCCESS;
        }
        // Built on the path already resolved for the handle, so the subkey is looked up in the
        // same view.
        Path target = p;
        target.comps.insert(target.comps.end(), sub.begin(), sub.end());
        // `changed` is still false here, so a subkey that does not exist causes no save.
        if (!store.erase(target)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

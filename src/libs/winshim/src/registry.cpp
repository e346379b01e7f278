// The registry emulation: the Reg* calls over one store file shared by all processes that use
// the same state folder. Each operation takes the store's file lock, reloads the file when
// another process changed it, and writes it back atomically (temporary file and rename).

#include "winshim/registry.h"
#include "winshim/registry_json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "json_fields.h"
#include "registry_store.h"
#include "winshim/testing/registry.h"
#include "winshim/faults.h"
#include "winshim/lasterror.h"
#include "winshim/stateroot.h"
#include "winshim/widetext.h"

namespace winshim::registry {

Value Value::sz(std::wstring t) {
    Value v;
    v.type = REG_SZ;
    v.text = std::move(t);
    return v;
}
Value Value::expandSz(std::wstring t) {
    Value v;
    v.type = REG_EXPAND_SZ;
    v.text = std::move(t);
    return v;
}
Value Value::dword(DWORD n) {
    Value v;
    v.type = REG_DWORD;
    v.number = n;
    return v;
}
Value Value::qword(std::uint64_t n) {
    Value v;
    v.type = REG_QWORD;
    v.number = n;
    return v;
}
Value Value::multiSz(std::vector<std::wstring> list) {
    Value v;
    v.type = REG_MULTI_SZ;
    v.strings = std::move(list);
    return v;
}
Value Value::binary(std::vector<std::uint8_t> data) {
    Value v;
    v.type = REG_BINARY;
    v.bytes = std::move(data);
    return v;
}
bool Value::operator==(const Value& o) const {
    return type == o.type && text == o.text && strings == o.strings && number == o.number && bytes == o.bytes;
}

}  // namespace winshim::registry

namespace winshim::registry {

using nlohmann::json;

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

std::vector<std::uint8_t> unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

json valueToJson(const Value& v) {
    json j;
    j["type"] = v.type;
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            j["data"] = toUtf8(v.text);
            break;
        case REG_MULTI_SZ: {
            json list = json::array();
            for (const auto& s : v.strings) list.push_back(toUtf8(s));
            j["data"] = list;
            break;
        }
        case REG_DWORD:
        case REG_QWORD:
            j["data"] = v.number;
            break;
        default:
            j["data"] = hex(v.bytes);
    }
    return j;
}

namespace {

// Another process may have written the file: a number that is fractional or out of the
// field's range is a damaged value, never converted.
template <typename T>
T checkedInteger(const json& j, const char* what) {
    if (auto n = winshim::detail::integerOf<T>(j)) return *n;
    throw std::range_error(std::string("registry value: ") + what + " is not an integer of its range");
}

}  // namespace

Value valueFromJson(const json& j) {
    Value v;
    v.type = checkedInteger<DWORD>(j.at("type"), "type");
    const json& d = j.at("data");
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            v.text = fromUtf8(d.get<std::string>());
            break;
        case REG_MULTI_SZ:
            for (const auto& s : d) v.strings.push_back(fromUtf8(s.get<std::string>()));
            break;
        case REG_DWORD:
            v.number = checkedInteger<DWORD>(d, "data");
            break;
        case REG_QWORD:
            v.number = checkedInteger<std::uint64_t>(d, "data");
            break;
        default:
            v.bytes = unhex(d.get<std::string>());
    }
    return v;
}

}  // namespace winshim::registry

namespace winshim::registry::detail {

using nlohmann::json;

std::wstring lower(const std::wstring& s) {
    std::wstring r(s);
    for (auto& c : r) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return r;
}

std::vector<std::wstring> splitPath(const std::wstring& path) {
    std::vector<std::wstring> out;
    std::wstring part;
    for (wchar_t c : path) {
        if (c == L'\\') {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

Node* Node::child(const std::wstring& name) {
    auto it = keys.find(lower(name));
    return it == keys.end() ? nullptr : &it->second;
}

Node& Node::ensureChild(const std::wstring& name, bool* created) {
    auto key = lower(name);
    auto it = keys.find(key);
    if (it != keys.end()) return it->second;
    if (created) *created = true;
    Node& n = keys[key];
    n.name = name;
    return n;
}

namespace {

json namedValueToJson(const std::wstring& name, const Value& v) {
    json j = valueToJson(v);
    j["name"] = toUtf8(name);
    return j;
}

json nodeToJson(const Node& n) {
    json j;
    j["name"] = toUtf8(n.name);
    json values = json::array();
    for (const auto& [k, sv] : n.values) values.push_back(namedValueToJson(sv.name, sv.value));
    j["values"] = values;
    json keys = json::array();
    for (const auto& [k, child] : n.keys) keys.push_back(nodeToJson(child));
    j["keys"] = keys;
    return j;
}

// Recursive, one level per key: a file nested deeper than any registry tree can be is
// damaged, and refused before the walk could run out of stack.
void nodeFromJson(const json& j, Node& n, std::size_t depth = 0) {
    if (depth > kMaxKeyDepth) throw std::length_error("registry store: keys nested too deeply");
    n.name = fromUtf8(j.value("name", std::string()));
    if (j.contains("values"))
        for (const auto& vj : j.at("values")) {
            const std::wstring name = fromUtf8(vj.at("name").get<std::string>());
            n.values[lower(name)] = StoredValue{name, valueFromJson(vj)};
        }
    if (j.contains("keys"))
        for (const auto& kj : j.at("keys")) {
            Node child;
            nodeFromJson(kj, child, depth + 1);
            auto key = lower(child.name);
            n.keys[key] = std::move(child);
        }
}

const wchar_t* kDefaultSid = L"S-1-5-21-1111111111-2222222222-3333333333-1001";

}  // namespace

Store& Store::instance() {
    static Store store;
    return store;
}

void Store::prepare() {
    std::string root = stateRoot();
    if (root != root_) {
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        root_ = root;
        loaded_ = false;
    }
    if (lockFd_ < 0) {
        lockFd_ = ::open((root_ + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) throw std::runtime_error("winshim: cannot open the registry lock");
    }
}

void Store::reloadIfChanged() {
    const std::string file = root_ + "/registry.json";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        state_ = State{};
        state_.sid = kDefaultSid;
        loaded_ = true;
        haveStamp_ = false;
        return;
    }
    if (loaded_ && haveStamp_ && st.st_ino == stamp_.st_ino && st.st_size == stamp_.st_size &&
        st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec && st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec)
        return;
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    State fresh;
    fresh.sid = kDefaultSid;
    try {
        json j = json::parse(buffer.str());
        if (auto g = j.find("generation"); g != j.end()) fresh.generation = checkedInteger<std::uint64_t>(*g, "generation");
        fresh.sid = fromUtf8(j.value("currentUser", toUtf8(kDefaultSid)));
        if (j.contains("HKLM")) nodeFromJson(j.at("HKLM"), fresh.hklm);
        if (j.contains("HKU")) nodeFromJson(j.at("HKU"), fresh.hku);
    } catch (const std::exception&) {
        // A damaged store reads as empty rather than taking every caller down.
        fresh = State{};
        fresh.sid = kDefaultSid;
    }
    state_ = std::move(fresh);
    stamp_ = st;
    haveStamp_ = true;
    loaded_ = true;
}

DWORD Store::save() {
    const std::string file = root_ + "/registry.json";
    const std::string tmp = file + ".tmp." + std::to_string(::getpid());
    ++state_.generation;
    json j;
    j["generation"] = state_.generation;
    j["currentUser"] = toUtf8(state_.sid);
    j["HKLM"] = nodeToJson(state_.hklm);
    j["HKU"] = nodeToJson(state_.hku);
    const std::string text = j.dump(1);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return ERROR_GEN_FAILURE;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        stamp_ = st;
        haveStamp_ = true;
    }
    return ERROR_SUCCESS;
}

Node* Store::rootNode(Hive hive) { return hive == Hive::LocalMachine ? &state_.hklm : &state_.hku; }

Node* Store::find(const Path& p) {
    Node* n = rootNode(p.hive);
    for (const auto& c : p.comps) {
        n = n->child(c);
        if (!n) return nullptr;
    }
    return n;
}

Node& Store::ensure(const Path& p, bool* created) {
    Node* n = rootNode(p.hive);
    for (const auto& c : p.comps) n = &n->ensureChild(c, created);
    return *n;
}

bool Store::erase(const Path& p) {
    if (p.comps.empty()) return false;
    Path parent = p;
    parent.comps.pop_back();
    Node* n = find(parent);
    if (!n) return false;
    return n->keys.erase(lower(p.comps.back())) > 0;
}

Lock::Lock(Store& s, bool exclusive) : store_(s), guard_(s.mutex_) {
    store_.prepare();
    while (::flock(store_.lockFd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    store_.reloadIfChanged();
}

Lock::~Lock() { ::flock(store_.lockFd_, LOCK_UN); }

}  // namespace winshim::registry::detail

namespace {

using namespace winshim::registry;
using namespace winshim::registry::detail;

constexpr std::uintptr_t kFirstHandle = 0x10000;

struct OpenKey {
    HKEY root;                       // the predefined key the path starts from
    std::vector<std::wstring> comps;  // below it
    REGSAM view;                     // KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0
    REGSAM access;
};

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

bool isPredefined(HKEY k) {
    return k == HKEY_LOCAL_MACHINE || k == HKEY_USERS || k == HKEY_CURRENT_USER || k == HKEY_CLASSES_ROOT;
}

std::optional<OpenKey> lookup(HKEY k) {
    if (isPredefined(k)) return OpenKey{k, {}, 0, KEY_ALL_ACCESS};
    std::lock_guard<std::mutex> lock(handleMutex());
    auto it = handles().find(reinterpret_cast<std::uintptr_t>(k));
    if (it == handles().end()) return std::nullopt;
    return it->second;
}

HKEY allocate(const OpenKey& key) {
    std::lock_guard<std::mutex> lock(handleMutex());
    std::uintptr_t id = nextHandle();
    nextHandle() += 8;
    handles()[id] = key;
    return reinterpret_cast<HKEY>(id);
}

// Where a key lives in the store: the predefined root resolved (HKEY_CURRENT_USER to the user's
// key, HKEY_CLASSES_ROOT to the machine's classes) and the 32-bit view of the machine's
// Software key redirected to its WOW6432Node.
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
    if (p.hive == Hive::LocalMachine && (view & KEY_WOW64_32KEY) && !p.comps.empty() &&
        lower(p.comps[0]) == L"software" && !(p.comps.size() >= 2 && lower(p.comps[1]) == L"wow6432node"))
        p.comps.insert(p.comps.begin() + 1, L"WOW6432Node");
    return p;
}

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

std::optional<DWORD> armedOpenFailure(Store& store, const Path& target) {
    std::lock_guard<std::mutex> lock(failureMutex());
    for (const auto& f : openFailures()) {
        for (REGSAM view : {REGSAM{0}, KEY_WOW64_32KEY}) {
            Path p = physical(store, f.root, f.comps, view);
            if (p.hive != target.hive || p.comps.size() != target.comps.size()) continue;
            bool same = true;
            for (size_t i = 0; i < p.comps.size() && same; ++i) same = lower(p.comps[i]) == lower(target.comps[i]);
            if (same) return f.code;
        }
    }
    return std::nullopt;
}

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
            for (DWORD i = 0; i < width && i < size; ++i) v.number |= std::uint64_t{data[i]} << (8 * i);
            break;
        }
        default:
            if (data) v.bytes.assign(data, data + size);
    }
    return v;
}

std::wstring expandEnvironment(const std::wstring& text) {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == L'%') {
            auto end = text.find(L'%', i + 1);
            if (end != std::wstring::npos && end > i + 1) {
                std::wstring name = text.substr(i + 1, end - i - 1);
                const std::string wanted = winshim::toUtf8(lower(name));
                const char* found = nullptr;
                for (char** env = environ; env && *env; ++env) {
                    const char* eq = std::strchr(*env, '=');
                    if (!eq) continue;
                    std::string key(*env, static_cast<size_t>(eq - *env));
                    if (winshim::toUtf8(lower(winshim::fromUtf8(key))) == wanted) {
                        found = eq + 1;
                        break;
                    }
                }
                if (found) {
                    out += winshim::fromUtf8(found);
                    i = end + 1;
                    continue;
                }
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

LSTATUS fail(DWORD code) {
    SetLastError(code);
    return static_cast<LSTATUS>(code);
}

LSTATUS copyOut(const std::vector<std::uint8_t>& raw, LPBYTE data, LPDWORD cbData) {
    if (data && !cbData) return fail(ERROR_INVALID_PARAMETER);
    if (cbData) {
        const DWORD room = *cbData;
        *cbData = static_cast<DWORD>(raw.size());
        if (data) {
            if (room < raw.size()) return fail(ERROR_MORE_DATA);
            if (!raw.empty()) std::memcpy(data, raw.data(), raw.size());
        }
    }
    return ERROR_SUCCESS;
}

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

std::wstring nameOf(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }

LSTATUS openOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM sam, PHKEY out, bool create, LPDWORD disposition) {
    if (!out) return fail(ERROR_INVALID_PARAMETER);
    *out = nullptr;
    if (auto code = winshim::detail::injectedFailure(create ? "RegCreateKeyExW" : "RegOpenKeyExW")) return fail(*code);
    auto base = lookup(hKey);
    if (!base) return fail(ERROR_INVALID_HANDLE);
    OpenKey key = *base;
    for (auto& c : splitPath(nameOf(lpSubKey))) key.comps.push_back(c);
    if (sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)) key.view = sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    key.access = sam;
    Store& store = Store::instance();
    Lock lock(store, create);
    Path p = physical(store, key.root, key.comps, key.view);
    if (auto code = armedOpenFailure(store, p)) return fail(*code);
    if (create && p.comps.size() > kMaxKeyDepth) return fail(ERROR_INVALID_PARAMETER);
    if (create) {
        bool created = false;
        store.ensure(p, &created);
        if (created) {
            if (DWORD rc = store.save(); rc != ERROR_SUCCESS) return fail(rc);
        }
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    } else if (!store.find(p)) {
        return fail(ERROR_FILE_NOT_FOUND);
    }
    *out = allocate(key);
    return ERROR_SUCCESS;
}

// Runs `f(node)` on the key of an open handle under the store lock.
template <class F>
LSTATUS withKey(HKEY hKey, bool write, REGSAM needed, F f) {
    auto key = lookup(hKey);
    if (!key) return fail(ERROR_INVALID_HANDLE);
    if (needed && (key->access & needed) != needed) return fail(ERROR_ACCESS_DENIED);
    Store& store = Store::instance();
    Lock lock(store, write);
    Path p = physical(store, key->root, key->comps, key->view);
    Node* node = store.find(p);
    if (!node) {
        if (write && (key->comps.empty() || isPredefined(hKey))) {
            node = &store.ensure(p, nullptr);
        } else {
            return fail(key->comps.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
        }
    }
    bool changed = false;
    LSTATUS rc = f(*node, store, p, changed);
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

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
    return openOrCreate(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(handleMutex());
    if (handles().erase(reinterpret_cast<std::uintptr_t>(hKey)) == 0) return fail(ERROR_INVALID_HANDLE);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
    if (auto code = winshim::detail::injectedFailure("RegQueryInfoKeyW")) return fail(*code);
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        DWORD maxKey = 0, maxName = 0, maxData = 0;
        for (const auto& [k, child] : node.keys) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child.name.size()));
        for (const auto& [k, sv] : node.values) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>(sv.name.size()));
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
        return copyName(it->second.name, lpName, lpcchName);
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        if (dwIndex >= node.values.size()) return ERROR_NO_MORE_ITEMS;
        auto it = node.values.begin();
        std::advance(it, dwIndex);
        if (LSTATUS rc = copyName(it->second.name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS) return rc;
        if (lpType) *lpType = it->second.value.type;
        return copyOut(rawData(it->second.value), lpData, lpcbData);
    });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (auto code = winshim::detail::injectedFailure("RegQueryValueExW")) return fail(*code);
    return withKey(hKey, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        auto it = node.values.find(lower(nameOf(lpValueName)));
        if (it == node.values.end()) return ERROR_FILE_NOT_FOUND;
        if (lpType) *lpType = it->second.value.type;
        return copyOut(rawData(it->second.value), lpData, lpcbData);
    });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData) {
    if (auto code = winshim::detail::injectedFailure("RegGetValueW")) return fail(*code);
    HKEY key = hkey;
    bool opened = false;
    if (lpSubKey && *lpSubKey) {
        REGSAM view = 0;
        if (dwFlags & 0x00020000) view = KEY_WOW64_32KEY;  // RRF_SUBKEY_WOW6432KEY
        if (dwFlags & 0x00010000) view = KEY_WOW64_64KEY;  // RRF_SUBKEY_WOW6464KEY
        if (LSTATUS rc = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE | view, &key); rc != ERROR_SUCCESS)
            return rc;
        opened = true;
    }
    LSTATUS rc = withKey(key, false, 0, [&](Node& node, Store&, const Path&, bool&) -> LSTATUS {
        auto it = node.values.find(lower(nameOf(lpValue)));
        if (it == node.values.end()) return ERROR_FILE_NOT_FOUND;
        Value v = it->second.value;
        if (v.type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) v = Value::sz(expandEnvironment(v.text));
        DWORD bit = 0;
        switch (v.type) {
            case REG_NONE: bit = RRF_RT_REG_NONE; break;
            case REG_SZ: bit = RRF_RT_REG_SZ; break;
            case REG_EXPAND_SZ: bit = RRF_RT_REG_EXPAND_SZ; break;
            case REG_BINARY: bit = RRF_RT_REG_BINARY; break;
            case REG_DWORD: bit = RRF_RT_REG_DWORD; break;
            case REG_MULTI_SZ: bit = RRF_RT_REG_MULTI_SZ; break;
            case REG_QWORD: bit = RRF_RT_REG_QWORD; break;
            default: bit = 0;
        }
        if (!(dwFlags & bit)) return ERROR_UNSUPPORTED_TYPE;
        if (pdwType) *pdwType = v.type;
        return copyOut(rawData(v), static_cast<LPBYTE>(pvData), pcbData);
    });
    if (opened) RegCloseKey(key);
    return rc;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (auto code = winshim::detail::injectedFailure("RegSetValueExW")) return fail(*code);
    Value v = parseData(dwType, lpData, cbData);
    return withKey(hKey, true, KEY_SET_VALUE, [&](Node& node, Store&, const Path&, bool& changed) -> LSTATUS {
        std::wstring name = nameOf(lpValueName);
        node.values[lower(name)] = StoredValue{name, v};
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return withKey(hKey, true, KEY_SET_VALUE, [&](Node& node, Store&, const Path&, bool& changed) -> LSTATUS {
        if (node.values.erase(lower(nameOf(lpValueName))) == 0) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return withKey(hKey, true, 0, [&](Node& node, Store& store, const Path& p, bool& changed) -> LSTATUS {
        auto sub = splitPath(nameOf(lpSubKey));
        if (sub.empty()) {
            node.keys.clear();
            node.values.clear();
            changed = true;
            return ERROR_SUCCESS;
        }
        Path target = p;
        target.comps.insert(target.comps.end(), sub.begin(), sub.end());
        if (!store.erase(target)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegFlushKey(HKEY hKey) {
    return lookup(hKey) ? ERROR_SUCCESS : fail(ERROR_INVALID_HANDLE);
}

namespace winshim::registry {

namespace {

void toTree(const Node& node, KeyTree& out) {
    for (const auto& [k, sv] : node.values) out.values[sv.name] = sv.value;
    for (const auto& [k, child] : node.keys) toTree(child, out.subkeys[child.name]);
}

std::size_t depthOf(const KeyTree& tree) {
    std::size_t deepest = 0;
    for (const auto& [name, sub] : tree.subkeys) deepest = std::max(deepest, 1 + depthOf(sub));
    return deepest;
}

void fromTree(const KeyTree& tree, Node& node) {
    node.values.clear();
    node.keys.clear();
    for (const auto& [name, value] : tree.values) node.values[lower(name)] = StoredValue{name, value};
    for (const auto& [name, sub] : tree.subkeys) fromTree(sub, node.ensureChild(name, nullptr));
}

}  // namespace

bool readKeyTree(HKEY root, const std::wstring& path, KeyTree& out) {
    out = KeyTree{};
    Store& store = Store::instance();
    Lock lock(store, false);
    Node* node = store.find(physical(store, root, splitPath(path), 0));
    if (!node) return false;
    toTree(*node, out);
    return true;
}

DWORD replaceKeyTree(HKEY root, const std::wstring& path, const KeyTree& tree) {
    if (auto code = winshim::detail::injectedFailure("replaceKeyTree")) return *code;
    Store& store = Store::instance();
    Lock lock(store, true);
    const Path target = physical(store, root, splitPath(path), 0);
    if (target.comps.size() + depthOf(tree) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    Node& node = store.ensure(target, nullptr);
    fromTree(tree, node);
    return store.save();
}

std::wstring currentUserSid() {
    Store& store = Store::instance();
    Lock lock(store, false);
    return store.state().sid;
}

std::uint64_t storeGeneration() {
    Store& store = Store::instance();
    Lock lock(store, false);
    return store.state().generation;
}

}  // namespace winshim::registry

namespace winshim::testing {

namespace {

REGSAM viewFlag(RegView view) {
    switch (view) {
        case RegView::Wow32: return KEY_WOW64_32KEY;
        case RegView::Wow64: return KEY_WOW64_64KEY;
        default: return 0;
    }
}

}  // namespace

void resetRegistry() {
    Store& store = Store::instance();
    Lock lock(store, true);
    store.state().hklm = Node{};
    store.state().hku = Node{};
    store.save();
}

void setCurrentUserSid(const std::wstring& sid) {
    Store& store = Store::instance();
    Lock lock(store, true);
    store.state().sid = sid;
    store.save();
}

std::wstring currentUserSid() {
    Store& store = Store::instance();
    Lock lock(store, false);
    return store.state().sid;
}

void setRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                      const winshim::registry::Value& value, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, true);
    Node& node = store.ensure(physical(store, root, splitPath(path), viewFlag(view)), nullptr);
    node.values[lower(name)] = StoredValue{name, value};
    store.save();
}

std::optional<winshim::registry::Value> registryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                                                      RegView view) {
    Store& store = Store::instance();
    Lock lock(store, false);
    Node* node = store.find(physical(store, root, splitPath(path), viewFlag(view)));
    if (!node) return std::nullopt;
    auto it = node->values.find(lower(name));
    if (it == node->values.end()) return std::nullopt;
    return it->second.value;
}

void createRegistryKey(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, true);
    store.ensure(physical(store, root, splitPath(path), viewFlag(view)), nullptr);
    store.save();
}

bool registryKeyExists(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, false);
    return store.find(physical(store, root, splitPath(path), viewFlag(view))) != nullptr;
}

void deleteRegistryKey(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, true);
    if (store.erase(physical(store, root, splitPath(path), viewFlag(view)))) store.save();
}

std::vector<std::wstring> registrySubkeys(HKEY root, const std::wstring& path, RegView view) {
    Store& store = Store::instance();
    Lock lock(store, false);
    std::vector<std::wstring> out;
    if (Node* node = store.find(physical(store, root, splitPath(path), viewFlag(view))))
        for (const auto& [k, child] : node->keys) out.push_back(child.name);
    return out;
}

void failRegistryOpen(HKEY root, const std::wstring& path, DWORD code) {
    std::lock_guard<std::mutex> lock(failureMutex());
    openFailures().push_back(OpenFailure{root, splitPath(path), code});
}

void clearRegistryOpenFailures() {
    std::lock_guard<std::mutex> lock(failureMutex());
    openFailures().clear();
}

int openRegistryHandles() {
    std::lock_guard<std::mutex> lock(handleMutex());
    return static_cast<int>(handles().size());
}

}  // namespace winshim::testing

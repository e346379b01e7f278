// The registry store: one file under the state root shared by every process that uses it.
// Each operation takes the store's file lock, reloads the file when another process changed
// it, and writes it back atomically (temporary file and rename).
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "registry_json.h"
#include "winshim/support/stateroot.h"
#include "winshim/support/widetext.h"

namespace winshim::registry::detail {

using nlohmann::json;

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
    auto it = keys.find(winshim::toLower(name));
    return it == keys.end() ? nullptr : &it->second;
}

// Sets *created to true for a new key but never to false, so the caller must initialise it. An
// existing key keeps the spelling it was created with: asking for SOFTWARE returns the key named
// Software.
Node& Node::ensureChild(const std::wstring& name, bool* created) {
    auto key = winshim::toLower(name);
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

// The lower-case map keys are not written; nodeFromJson derives them again from the names.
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
    // The hive's root is depth 0, so a key at depth kMaxKeyDepth still loads and one below it
    // throws. reloadIfChanged catches this and treats the whole file as damaged.
    if (depth > kMaxKeyDepth) throw std::length_error("registry store: keys nested too deeply");
    n.name = fromUtf8(j.value("name", std::string()));
    if (j.contains("values"))
        for (const auto& vj : j.at("values")) {
            const std::wstring name = fromUtf8(vj.at("name").get<std::string>());
            // Names that differ only in case share one entry, and the last one in the file wins.
            n.values[winshim::toLower(name)] = StoredValue{name, valueFromJson(vj)};
        }
    if (j.contains("keys"))
        for (const auto& kj : j.at("keys")) {
            Node child;
            nodeFromJson(kj, child, depth + 1);
            auto key = winshim::toLower(child.name);
            n.keys[key] = std::move(child);
        }
}

// Stands in when there is no store file, when the file has no currentUser, or when it is damaged.
const wchar_t* kDefaultSid = L"S-1-5-21-1111111111-2222222222-3333333333-1001";

// What the registry calls report when the store's files cannot be opened: access denied for
// a refusal, else the registry's own I/O failure (a directory where the lock file belongs, no
// descriptors left, ...). Never an exception: the calls are a C interface.
DWORD storeError(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace

Store& Store::instance() {
    static Store store;
    return store;
}

DWORD Store::prepare() {
    std::string root;
    try {
        root = stateRoot();
    } catch (const std::exception&) {
        return ERROR_REGISTRY_IO_FAILED;  // the state folder cannot be made
    }
    if (root != root_) {
        // The state root can change between operations. The descriptor and the image belong to the
        // old folder, so both are given up here and the next steps start afresh in the new one.
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        root_ = root;
        loaded_ = false;
    }
    if (lockFd_ < 0) {
        // The lock has a file of its own because save() replaces registry.json: a lock on the
        // replaced file would not hold off a process that opens the new one. The descriptor is
        // kept for later operations.
        lockFd_ = ::open((root_ + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) return storeError(errno);
    }
    return ERROR_SUCCESS;
}

// Runs under the file lock. It may replace the whole image, so Node pointers from find() or
// ensure() must not be kept beyond the Lock they were obtained under.
void Store::reloadIfChanged() {
    const std::string file = root_ + "/registry.json";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        state_ = State{};
        state_.sid = kDefaultSid;
        loaded_ = true;
        // With no stamp, a file that appears later is sure to be read.
        haveStamp_ = false;
        return;
    }
    if (loaded_ && haveStamp_ && st.st_ino == stamp_.st_ino && st.st_size == stamp_.st_size &&
        st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec && st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec)
        return;
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Parsed into a separate State, so an error halfway through leaves no half-read tree in the
    // image.
    State fresh;
    fresh.sid = kDefaultSid;
    try {
        json j = json::parse(buffer.str());
        if (auto g = j.find("generation"); g != j.end())
            fresh.generation = checkedInteger<std::uint64_t>(*g, "generation");
        fresh.sid = fromUtf8(j.value("currentUser", toUtf8(kDefaultSid)));
        if (j.contains("HKLM")) nodeFromJson(j.at("HKLM"), fresh.hklm);
        if (j.contains("HKU")) nodeFromJson(j.at("HKU"), fresh.hku);
    } catch (const std::exception&) {
        // A damaged store reads as empty rather than taking every caller down.
        fresh = State{};
        fresh.sid = kDefaultSid;
    }
    state_ = std::move(fresh);
    // A damaged file is stamped too, so it is not parsed again until it changes.
    stamp_ = st;
    haveStamp_ = true;
    loaded_ = true;
}

// Needs an exclusive Lock: it writes the whole image, and a change another process made in between
// would be lost.
DWORD Store::save() {
    const std::string file = root_ + "/registry.json";
    // In the same folder as the store file, since rename() replaces a file atomically only within
    // one file system.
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
    // write() may take only part of the text: if it accepts 4096 of 10000 bytes, the next round
    // continues at offset 4096. On failure the temporary file goes and the old store file stays as
    // it was.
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
    // Stamps our own write, so that the next Lock does not parse again what the image already
    // holds.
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

// Creates every missing key on the way, in memory until save(). *created becomes true if at least
// one level was new.
Node& Store::ensure(const Path& p, bool* created) {
    Node* n = rootNode(p.hive);
    for (const auto& c : p.comps) n = &n->ensureChild(c, created);
    return *n;
}

// Removes the key with everything below it, in memory until save(). A hive's root cannot be
// erased.
bool Store::erase(const Path& p) {
    if (p.comps.empty()) return false;
    Path parent = p;
    parent.comps.pop_back();
    Node* n = find(parent);
    if (!n) return false;
    return n->keys.erase(winshim::toLower(p.comps.back())) > 0;
}

// The members are initialised in their declared order, so the mutex is held before prepare()
// touches the descriptor. Threads need that mutex: they share one descriptor, and flock() does not
// keep its users apart.
Lock::Lock(Store& s, bool exclusive) : store_(s), guard_(s.mutex_), status_(s.prepare()) {
    if (status_ != ERROR_SUCCESS) return;
    while (::flock(store_.lockFd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    store_.reloadIfChanged();
}

Lock::~Lock() {
    // Runs before guard_ lets the mutex go. The other way round, this unlock could drop the file
    // lock another thread had just taken on the shared descriptor.
    if (status_ == ERROR_SUCCESS) ::flock(store_.lockFd_, LOCK_UN);
}

}  // namespace winshim::registry::detail

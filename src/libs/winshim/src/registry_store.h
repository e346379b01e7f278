// Internal: the in-memory image of the registry store file and its cross-process lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winshim/support/registry_values.h"
#include "winshim/support/widetext.h"

namespace winshim::registry {

// The security identifier of the user that HKEY_CURRENT_USER stands for; empty when the
// store cannot be reached.
std::wstring currentUserSid();

}  // namespace winshim::registry

namespace winshim::registry::detail {

std::vector<std::wstring> splitPath(const std::wstring& path);

struct StoredValue {
    std::wstring name;
    Value value;
};

struct Node {
    std::wstring name;
    std::map<std::wstring, StoredValue> values;  // by lower-case name
    std::map<std::wstring, Node> keys;           // by lower-case name: a stable, sorted enumeration order

    Node* child(const std::wstring& name);
    Node& ensureChild(const std::wstring& name, bool* created);
};

struct State {
    std::uint64_t generation = 0;
    std::wstring sid;
    Node hklm;
    Node hku;
};

enum class Hive { LocalMachine, Users };

struct Path {
    Hive hive = Hive::LocalMachine;
    std::vector<std::wstring> comps;
};

class Lock;

class Store {
 public:
    static Store& instance();
    State& state() { return state_; }
    Node* find(const Path& p);
    Node& ensure(const Path& p, bool* created);
    bool erase(const Path& p);
    DWORD save();
    // The state folder the image was read from (under a Lock).
    const std::string& root() const { return root_; }

 private:
    friend class Lock;
    // Opens the store's lock file under the current state root. Returns the error the
    // registry calls report when it cannot (ERROR_SUCCESS otherwise).
    DWORD prepare();
    void reloadIfChanged();
    Node* rootNode(Hive hive);

    std::mutex mutex_;
    std::string root_;
    int lockFd_ = -1;
    bool loaded_ = false;
    bool haveStamp_ = false;
    struct stat stamp_ {};
    State state_;
};

// Holds the store for one operation: the process mutex, then the file lock, then a fresh image.
// When the store cannot be reached (its lock file cannot be opened, the state folder cannot be
// made) the lock holds only the process mutex and status() says why; the caller must then
// return that error and not touch the image.
class Lock {
 public:
    Lock(Store& s, bool exclusive);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    DWORD status() const { return status_; }

 private:
    Store& store_;
    std::lock_guard<std::mutex> guard_;
    DWORD status_ = ERROR_SUCCESS;
};

}  // namespace winshim::registry::detail

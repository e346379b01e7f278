// Change notifications of registry keys. One thread per process watches the state folders of
// the keys asked about (inotify) and, once the store file there has been written (every write
// replaces it by a rename), compares each key with what it was when its notification was asked
// for: a change the filter covers, or the key's deletion, signals the event and ends that
// notification. No one polls: the thread sleeps until a store file is written.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event_object.h"
#include "inotify_thread.h"
#include "registry_json.h"
#include "registry_keys.h"
#include "registry_notify.h"
#include "registry_store.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/stateroot.h"
#include "winshim/synch.h"

namespace winshim::registry::detail {

namespace {

using winshim::detail::InotifyThread;

constexpr const char* kStoreFile = "registry.json";

struct Notification {
    HKEY key = nullptr;
    bool predefined = false;  // a root key, which always exists (empty while the store has none of it)
    std::string root;         // the state folder of the store the key is in
    Path path;
    bool subtree = false;
    DWORD filter = 0;
    std::shared_ptr<winshim::detail::EventObject> event;
    std::string before;  // what the filter covers, as it was when asked
};

// What of a key the filter covers, in one text: its sub keys' names, its values with their
// data, and, for a subtree, the same of every key below. A missing key has its own text.
void describe(const Node& node, bool subtree, DWORD filter, std::string& out) {
    if (filter & REG_NOTIFY_CHANGE_LAST_SET) {
        for (const auto& [lower, stored] : node.values)
            out += "v" + toUtf8(lower) + "=" + valueToJson(stored.value).dump() + "\n";
    }
    for (const auto& [lower, child] : node.keys) {
        if (filter & REG_NOTIFY_CHANGE_NAME) out += "k" + toUtf8(lower) + "\n";
        if (subtree) {
            out += "{\n";
            describe(child, true, filter, out);
            out += "}\n";
        }
    }
}

std::string described(Store& store, const Notification& n) {
    const Node* node = store.find(n.path);
    if (!node) return n.predefined ? std::string() : std::string(1, '\0');  // empty, or deleted
    std::string out;
    describe(*node, n.subtree, n.filter, out);
    return out;
}

class Watcher {
 public:
    static Watcher& instance() {
        // The store outlives the watcher, whose thread reads it.
        Store::instance();
        static Watcher watcher;
        return watcher;
    }

    static bool started() { return startedFlag().load(); }

    // Watches `root` for writes of its store file; an error code when it cannot.
    DWORD watch(const std::string& root) {
        const InotifyThread::Watched watched = thread_.watch(root);
        if (watched == InotifyThread::Watched::NotStarted) return ERROR_NOT_ENOUGH_MEMORY;
        startedFlag() = true;
        return watched == InotifyThread::Watched::Yes ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }

    // Under the store's lock, so that no write is checked before the notification is known.
    void add(Notification n) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(n));
    }

    void endFor(HKEY key) {
        std::vector<std::shared_ptr<winshim::detail::EventObject>> ended;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->key != key) {
                    ++it;
                    continue;
                }
                ended.push_back(std::move(it->event));
                it = pending_.erase(it);
            }
        }
        for (const auto& event : ended) event->set();
    }

 private:
    // Each check compares every pending notification of the current store, whichever folder was
    // written.
    Watcher() : thread_(kStoreFile, InotifyThread::Removal::Forget, [this](const std::string&) { check(); }) {}

    static std::atomic<bool>& startedFlag() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    // Drops the notifications whose event was closed (no one can wait on it any more); true
    // while some are left.
    bool anyPending() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();)
            it = it->event.use_count() == 1 ? pending_.erase(it) : std::next(it);
        return !pending_.empty();
    }

    void check() {
        // With nothing to tell, the store is not touched: opening it would make its state folder
        // again while its owner removes it.
        if (!anyPending()) return;
        // Signalled once both locks are let go: a waiter that wakes finds the store free.
        std::vector<std::shared_ptr<winshim::detail::EventObject>> changed;
        {
            Store& store = Store::instance();
            Lock storeLock(store, false);
            if (storeLock.status() != ERROR_SUCCESS) return;
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                // A notification of another state folder waits for a write there.
                if (it->root != store.root() || described(store, *it) == it->before) {
                    ++it;
                    continue;
                }
                changed.push_back(std::move(it->event));
                it = pending_.erase(it);
            }
        }
        for (const auto& event : changed) event->set();
    }

    std::mutex mutex_;
    std::vector<Notification> pending_;
    // Last: it ends, and with it the calls to check(), before the rest goes.
    InotifyThread thread_;
};

LSTATUS fail(DWORD code) {
    SetLastError(code);
    return static_cast<LSTATUS>(code);
}

}  // namespace

void endNotifications(HKEY key) {
    if (Watcher::started()) Watcher::instance().endFor(key);
}

}  // namespace winshim::registry::detail

using namespace winshim::registry::detail;

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
    if (auto code = winshim::detail::injectedFailure("RegNotifyChangeKeyValue")) return fail(*code);
    constexpr DWORD kFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                               REG_NOTIFY_CHANGE_SECURITY | REG_NOTIFY_THREAD_AGNOSTIC;
    if ((dwNotifyFilter & ~kFilters) != 0 || (dwNotifyFilter & ~REG_NOTIFY_THREAD_AGNOSTIC) == 0)
        return fail(ERROR_INVALID_PARAMETER);
    const auto key = lookupKey(hKey);
    if (!key) return fail(ERROR_INVALID_HANDLE);
    if ((key->access & KEY_NOTIFY) == 0) return fail(ERROR_ACCESS_DENIED);
    // Waiting here: an event of the call's own.
    std::shared_ptr<winshim::detail::EventObject> event =
        fAsynchronous ? winshim::detail::eventOf(hEvent) : std::make_shared<winshim::detail::EventObject>(false, false);
    if (!event || !event->valid()) return fail(ERROR_INVALID_HANDLE);

    Notification n;
    n.key = hKey;
    n.predefined = isPredefined(hKey);
    n.subtree = bWatchSubtree != FALSE;
    n.filter = dwNotifyFilter;
    n.event = event;
    try {
        n.root = winshim::stateRoot();
    } catch (const std::exception&) {
        return fail(ERROR_REGISTRY_IO_FAILED);
    }
    Watcher& watcher = Watcher::instance();
    // Watched before the key is read: a write after the reading is seen.
    if (DWORD rc = watcher.watch(n.root); rc != ERROR_SUCCESS) return fail(rc);
    {
        Store& store = Store::instance();
        Lock lock(store, false);
        if (lock.status() != ERROR_SUCCESS) return fail(lock.status());
        n.path = physical(store, key->root, key->comps, key->view);
        if (!n.predefined && !store.find(n.path)) return fail(ERROR_KEY_DELETED);
        n.before = described(store, n);
        watcher.add(std::move(n));
    }
    if (!fAsynchronous) event->wait(-1);
    return ERROR_SUCCESS;
}

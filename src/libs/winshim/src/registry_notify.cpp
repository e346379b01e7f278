// Change notifications of registry keys. One thread per process watches the state folders of
// the keys asked about (inotify) and, once the store file there has been written (every write
// replaces it by a rename), compares each key with what it was when its notification was asked
// for: a change the filter covers, or the key's deletion, signals the event and ends that
// notification. No one polls: the thread sleeps until a store file is written.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_object.h"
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (!startLocked()) return ERROR_NOT_ENOUGH_MEMORY;
        for (const auto& [wd, folder] : watched_)
            if (folder == root) return ERROR_SUCCESS;
        const int wd =
            ::inotify_add_watch(inotify_, root.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE);
        if (wd < 0) return ERROR_REGISTRY_IO_FAILED;
        watched_[wd] = root;
        return ERROR_SUCCESS;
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

    ~Watcher() {
        if (thread_.joinable()) {
            if (owner_ == ::getpid()) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
                thread_.join();
            } else {
                thread_.detach();  // a forked child: the thread is its parent's
            }
        }
        if (inotify_ >= 0) ::close(inotify_);
        if (wake_ >= 0) ::close(wake_);
    }

 private:
    Watcher() = default;

    static std::atomic<bool>& startedFlag() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    bool startLocked() {
        if (thread_.joinable()) return true;
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (inotify_ < 0 || wake_ < 0) return false;
        owner_ = ::getpid();
        thread_ = std::thread([this] { run(); });
        startedFlag() = true;
        return true;
    }

    void run() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            bool storeWritten = false;
            while (true) {
                const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                    if (e->mask & IN_Q_OVERFLOW) storeWritten = true;
                    if (e->len && std::strcmp(e->name, kStoreFile) == 0) storeWritten = true;
                    if (e->mask & IN_IGNORED) forget(e->wd);
                    at += ssize_t(sizeof(inotify_event) + e->len);
                }
            }
            if (storeWritten) check();
        }
    }

    void forget(int wd) {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.erase(wd);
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
    std::map<int, std::string> watched_;  // inotify watch to state folder
    int inotify_ = -1;
    int wake_ = -1;
    pid_t owner_ = 0;
    std::thread thread_;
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

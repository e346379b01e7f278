// Change notifications of services' states. One thread per process watches the state folders of
// the services subscribed to (inotify) and, once the service table there has been written (in
// place, or a new one renamed over it), reads it again and calls back each subscription whose
// service's state is no longer the one last told. A state folder removed, or moved away, is
// waited for: once a folder is at its path again, its table is read and its changes are told.
// The watch only reads: it makes no folder and no file, so that it never stands in the way of
// a folder's removal. No one polls while the folders are there: the thread sleeps until a table
// is written.
#include "services_notify.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inotify_thread.h"
#include "services_table.h"
#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/stateroot.h"

struct _SC_NOTIFICATION_REGISTRATION {
    std::wstring service;
    std::string root;  // the state folder whose table holds the service
    PSC_NOTIFICATION_CALLBACK callback = nullptr;
    LPVOID context = nullptr;
    DWORD told = 0;  // the SERVICE_NOTIFY_ flag of the state last known
};

namespace winshim::detail {

namespace {

constexpr const char* kTableFile = "services.tbl";

DWORD notifyFlag(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return SERVICE_NOTIFY_STOPPED;
        case SERVICE_START_PENDING:
            return SERVICE_NOTIFY_START_PENDING;
        case SERVICE_STOP_PENDING:
            return SERVICE_NOTIFY_STOP_PENDING;
        case SERVICE_RUNNING:
            return SERVICE_NOTIFY_RUNNING;
        case SERVICE_CONTINUE_PENDING:
            return SERVICE_NOTIFY_CONTINUE_PENDING;
        case SERVICE_PAUSE_PENDING:
            return SERVICE_NOTIFY_PAUSE_PENDING;
        case SERVICE_PAUSED:
            return SERVICE_NOTIFY_PAUSED;
        default:
            return 0;
    }
}

DWORD stateIn(const ServiceTable& table, const std::wstring& service) {
    const long index = findService(table, service);
    return index < 0 ? SERVICE_NOTIFY_DELETED : notifyFlag(table[static_cast<size_t>(index)].state);
}

class ServiceWatcher {
 public:
    static ServiceWatcher& instance() {
        static ServiceWatcher watcher;
        return watcher;
    }

    // Watches `root` for writes of its table, until as many unwatch() calls; an error code when
    // it cannot.
    DWORD watch(const std::string& root) {
        switch (thread_.watch(root)) {
            case InotifyThread::Watched::Yes:
                return ERROR_SUCCESS;
            case InotifyThread::Watched::NotStarted:
                return ERROR_NOT_ENOUGH_MEMORY;
            default:
                return ERROR_GEN_FAILURE;
        }
    }

    void unwatch(const std::string& root) { thread_.unwatch(root); }

    // The service's state is read under the lock, so that a check comparing with it is one that
    // read the table later: a change after the reading is told. Without a table, the service is
    // not there.
    DWORD add(std::unique_ptr<_SC_NOTIFICATION_REGISTRATION> subscription) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            const auto table = readServiceTableIn(subscription->root);
            subscription->told = table ? stateIn(*table, subscription->service) : SERVICE_NOTIFY_DELETED;
        } catch (const std::exception&) {
            return ERROR_GEN_FAILURE;
        }
        subscriptions_.push_back(subscription.release());
        return ERROR_SUCCESS;
    }

    void remove(PSC_NOTIFICATION_REGISTRATION subscription) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
                if (*it != subscription) continue;
                subscriptions_.erase(it);
                thread_.unwatch(subscription->root);
                break;
            }
        }
        // A callback under way ends before the subscription goes, unless it is the caller's own.
        if (!thread_.onThread()) std::lock_guard<std::mutex> calling(callbackMutex_);
        delete subscription;
    }

 private:
    ServiceWatcher()
        : thread_(kTableFile, InotifyThread::Removal::Follow, [this](const std::string& root) { check(root); }) {}

    void check(const std::string& root) {
        {
            // With nothing to tell, the table is not even read.
            std::lock_guard<std::mutex> lock(mutex_);
            bool any = false;
            for (const auto* s : subscriptions_) any = any || s->root == root;
            if (!any) return;
        }
        std::optional<ServiceTable> table;
        try {
            table = readServiceTableIn(root);
        } catch (const std::exception&) {
            return;
        }
        // No table: the folder is not there, not yet filled, or being removed. Its services are
        // told once a table is there again.
        if (!table) return;
        // Called one at a time, each only while its subscription still stands.
        std::lock_guard<std::mutex> calling(callbackMutex_);
        std::vector<std::pair<PSC_NOTIFICATION_REGISTRATION, DWORD>> changed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto* s : subscriptions_) {
                if (s->root != root) continue;  // waits for a write of its own table
                const DWORD now = stateIn(*table, s->service);
                if (now == s->told) continue;
                s->told = now;
                changed.emplace_back(s, now);
            }
        }
        for (const auto& [subscription, now] : changed) {
            PSC_NOTIFICATION_CALLBACK callback = nullptr;
            LPVOID context = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const auto* s : subscriptions_)
                    if (s == subscription) {
                        callback = s->callback;
                        context = s->context;
                    }
            }
            if (callback) callback(now, context);
        }
    }

    std::mutex mutex_;          // guards subscriptions_
    std::mutex callbackMutex_;  // held while callbacks run
    std::vector<PSC_NOTIFICATION_REGISTRATION> subscriptions_;
    // Last: it ends, and with it the calls to check(), before the rest goes.
    InotifyThread thread_;
};

}  // namespace

}  // namespace winshim::detail

using namespace winshim::detail;

DWORD SubscribeServiceChangeNotifications(SC_HANDLE hService, SC_EVENT_TYPE eEventType,
                                          PSC_NOTIFICATION_CALLBACK pCallback, LPVOID pCallbackContext,
                                          PSC_NOTIFICATION_REGISTRATION* pSubscription) {
    if (auto code = winshim::detail::injectedFailure("SubscribeServiceChangeNotifications")) return *code;
    if (!pCallback || !pSubscription) return ERROR_INVALID_PARAMETER;
    std::wstring service;
    DWORD access = 0;
    if (!serviceHandle(hService, service, access)) return ERROR_INVALID_HANDLE;
    if (eEventType != SC_EVENT_STATUS_CHANGE) return ERROR_INVALID_PARAMETER;
    if (!(access & SERVICE_QUERY_STATUS)) return ERROR_ACCESS_DENIED;
    auto subscription = std::make_unique<_SC_NOTIFICATION_REGISTRATION>();
    subscription->service = service;
    subscription->callback = pCallback;
    subscription->context = pCallbackContext;
    // Where the table is, without making the folder: one not there yet is waited for.
    subscription->root = winshim::stateRootPath();
    ServiceWatcher& watcher = ServiceWatcher::instance();
    // Watched before the table is read: a change after the reading is told.
    if (DWORD rc = watcher.watch(subscription->root); rc != ERROR_SUCCESS) return rc;
    const std::string root = subscription->root;
    PSC_NOTIFICATION_REGISTRATION made = subscription.get();
    if (DWORD rc = watcher.add(std::move(subscription)); rc != ERROR_SUCCESS) {
        watcher.unwatch(root);
        return rc;
    }
    *pSubscription = made;
    return ERROR_SUCCESS;
}

void UnsubscribeServiceChangeNotifications(PSC_NOTIFICATION_REGISTRATION pSubscription) {
    if (pSubscription) ServiceWatcher::instance().remove(pSubscription);
}

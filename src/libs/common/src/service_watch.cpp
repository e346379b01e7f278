#include "common/service_watch.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>

struct ServiceWatch::Told {
    QPointer<QObject> context;
    std::function<void()> changed;
    std::atomic<bool> live{true};
};

ServiceWatch::ServiceWatch(QObject* context, std::function<void()> changed)
    : context_(context), changed_(std::move(changed)) {}

ServiceWatch::~ServiceWatch() { stop(); }

// On the service manager's thread: the change is handed to the context's thread, where it is told
// unless the watch stopped meanwhile.
void ServiceWatch::onNotify(DWORD, void* told) {
    auto* t = static_cast<std::shared_ptr<Told>*>(told);
    std::shared_ptr<Told> shared = *t;
    QObject* context = shared->context.data();
    if (!context || !shared->live) return;
    QMetaObject::invokeMethod(
        context,
        [shared] {
            if (shared->live) shared->changed();
        },
        Qt::QueuedConnection);
}

bool ServiceWatch::watch(const std::wstring& serviceName) {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager_) service_ = OpenServiceW(manager_, serviceName.c_str(), SERVICE_QUERY_STATUS);
    auto told = std::make_shared<Told>();
    told->context = context_;
    told->changed = changed_;
    // The manager's callbacks get a pointer of their own to the shared state, kept until the
    // subscription has ended.
    auto* handle = new std::shared_ptr<Told>(told);
    if (service_ && SubscribeServiceChangeNotifications(service_, SC_EVENT_STATUS_CHANGE, &ServiceWatch::onNotify,
                                                        handle, &subscription_) == ERROR_SUCCESS) {
        told_ = told;
        handleOfTold_ = handle;
        return true;
    }
    delete handle;
    subscription_ = nullptr;
    if (service_) CloseServiceHandle(service_);
    if (manager_) CloseServiceHandle(manager_);
    service_ = manager_ = nullptr;
    return false;
}

void ServiceWatch::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (told_) told_->live = false;
    // Waits for a callback under way, which only posts to the context.
    if (subscription_) UnsubscribeServiceChangeNotifications(subscription_);
    subscription_ = nullptr;
    delete handleOfTold_;
    handleOfTold_ = nullptr;
    told_.reset();
    if (service_) CloseServiceHandle(service_);
    if (manager_) CloseServiceHandle(manager_);
    service_ = manager_ = nullptr;
}

bool ServiceWatch::watching() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscription_ != nullptr;
}

// Tells when a Windows service's state changes, from the service manager's change notifications:
// no timer and no thread of its own, so nothing wakes while the service stays as it is.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "winshim/services.h"

class QObject;

class ServiceWatch {
 public:
    // `changed` runs on `context`'s thread after each change of the watched service's state
    // (its removal too), never after the watch has stopped or gone.
    ServiceWatch(QObject* context, std::function<void()> changed);
    ~ServiceWatch();
    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

    // Watches `serviceName` instead of what was watched before; false when the service cannot be
    // watched (it does not exist, the manager refuses). A change that came before the call is not
    // told: ask the state after it.
    bool watch(const std::wstring& serviceName);
    void stop();
    bool watching() const;

 private:
    struct Told;  // what a callback of the manager reaches: the context and whether to tell it
    static void onNotify(DWORD notify, void* told);

    QPointer<QObject> context_;
    std::function<void()> changed_;
    mutable std::mutex mutex_;  // guards the handles and the subscription
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    PSC_NOTIFICATION_REGISTRATION subscription_ = nullptr;
    std::shared_ptr<Told> told_;
    std::shared_ptr<Told>* handleOfTold_ = nullptr;  // what the subscription's callbacks are given
};

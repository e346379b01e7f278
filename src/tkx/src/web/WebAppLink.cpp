/*
 * Holds one process-wide set of providers behind a mutex and answers each accessor from it. An
 * accessor copies the set under the lock and calls the provider after releasing it, so a provider
 * may itself use these functions without a deadlock. Until a set is installed every provider is
 * empty and the fallbacks answer.
 */
#include "web/WebAppLink.h"

#include "web/WebBuildValues.h"

#include <mutex>

namespace {

std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

WebAppLink& link() {
    static WebAppLink l;
    return l;
}

WebAppLink current() {
    std::lock_guard<std::mutex> lock(linkMutex());
    return link();
}

}  // namespace

void setWebAppLink(WebAppLink l) {
    std::lock_guard<std::mutex> lock(linkMutex());
    link() = std::move(l);
}

std::shared_ptr<WebExecuter> appWebExecuter() {
    auto l = current();
    return l.webExecuter ? l.webExecuter() : nullptr;
}

std::shared_ptr<IVpnController> appVpnController() {
    auto l = current();
    return l.vpnController ? l.vpnController() : nullptr;
}

std::shared_ptr<ISettingsRepository> appSettings() {
    auto l = current();
    return l.settings ? l.settings() : nullptr;
}

rx::coordination appMainThread() {
    auto l = current();
    if (l.observeOnMainThread) return l.observeOnMainThread();
    // Created at the first call that needs it and then shared, so that later calls do not each
    // start an event loop.
    static const rx::coordination fallback = rx::observe_on_event_loop();
    return fallback;
}

std::string appLocaleName() {
    auto l = current();
    return l.appLocaleName ? l.appLocaleName() : std::string("ru");
}

std::string appOpensslPath() {
    auto l = current();
    return l.opensslPath ? l.opensslPath() : webconfig::opensslProgram();
}

std::string appCaBundlePath() {
    auto l = current();
    return l.caBundlePath ? l.caBundlePath() : std::string();
}

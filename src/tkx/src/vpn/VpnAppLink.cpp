/*
 * Holds the one process-wide set of providers behind a mutex. Each accessor takes a copy under the
 * lock and calls the provider after releasing it, so a provider may be slow, or install another
 * link, without a deadlock.
 */
#include "vpn/VpnAppLink.h"

#include <mutex>
#include <stdexcept>

namespace {

std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

VpnAppLink& link() {
    static VpnAppLink l;
    return l;
}

VpnAppLink current() {
    std::lock_guard<std::mutex> lock(linkMutex());
    return link();
}

}  // namespace

void setVpnAppLink(VpnAppLink l) {
    std::lock_guard<std::mutex> lock(linkMutex());
    link() = std::move(l);
}

std::shared_ptr<Tkxd> vpnAppTkxd() {
    auto l = current();
    auto tkxd = l.tkxd ? l.tkxd() : nullptr;
    if (!tkxd) throw std::runtime_error("no daemon client");
    return tkxd;
}

std::shared_ptr<ISettingsRepository> vpnAppSettings() {
    auto l = current();
    auto settings = l.settings ? l.settings() : nullptr;
    if (!settings) throw std::runtime_error("no settings repository");
    return settings;
}

rx::coordination vpnAppMainThread() {
    auto l = current();
    if (l.observeOnMainThread) return l.observeOnMainThread();
    // Made on the first call that finds no provider, then shared by later ones, so their work
    // stays on the same event-loop thread.
    static const rx::coordination fallback = rx::observe_on_event_loop();
    return fallback;
}

void vpnAppRethrowLogout(std::exception_ptr error) {
    auto l = current();
    if (l.rethrowLogout) l.rethrowLogout(error);
}

std::vector<std::string> vpnAppApiAddresses() {
    auto l = current();
    return l.apiAddresses ? l.apiAddresses() : std::vector<std::string>();
}

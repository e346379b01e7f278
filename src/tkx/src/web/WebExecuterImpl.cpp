/*
 * Holds the web API's current domain with the addresses known for it, and decides which domain is
 * used. chooseDomain picks one, announces it and starts background resolutions, whose answers come
 * back on the main thread through addResolvedAddresses. Domain and addresses change together under
 * domainMutex, and domainInfo copies both out under one lock, so a reader does not get one domain
 * with another's addresses. The object has to be owned by a shared_ptr, since the observables and
 * resolutions take their references from it.
 */
#include "web/WebExecuterImpl.h"

#include "common/mask_host_names.h"
#include "settings/ISettingsRepository.h"
#include "web/HostPort.h"
#include "web/HostResolver.h"
#include "web/WebBuildValues.h"

#include <QDebug>
#include <QString>

#include <algorithm>

namespace {

constexpr int kResolveTimeoutMs = 10000;

// Domains and error texts reach the log only through this.
QString masked(const std::string& text) { return QString::fromStdString(maskHostNames(text)); }

}  // namespace

// The comma expression runs require() before `s` is moved from, so a missing service throws before
// the empty optional in services.mainThread could be dereferenced. `settings` and `mainThread`
// read from `services`, which must therefore stay declared before them.
WebExecuterImpl::WebExecuterImpl(WebServices s)
    : services((s.require("the web executer"), std::move(s))),
      settings(services.settings),
      mainThread(*services.mainThread) {}

rx::observable<DomainInfo> WebExecuterImpl::domainInfo() {
    auto self = shared_from_this();
    // The state is read at each subscription, not when domainInfo is called, and `self` keeps the
    // object alive for as long as the observable exists.
    return rx::observable<>::defer([self] {
        DomainInfo info;
        {
            std::lock_guard<std::mutex> lock(self->domainMutex);
            if (self->domain.empty()) self->domain = webconfig::defaultDomain();
            info.domain = self->domain;
            info.addresses = self->addresses;
        }
        // Emitted after the lock is released: the mutex is not recursive, and a subscriber may
        // call back into methods that take it.
        return rx::observable<>::just(info);
    });
}

void WebExecuterImpl::addResolvedAddresses(const std::vector<std::string>& list, const std::string& domainText) {
    std::lock_guard<std::mutex> lock(domainMutex);
    // Compared under the lock that guards the insertion, so a late answer for a replaced domain
    // cannot slip in, whatever the caller checked before.
    if (domainText != domain) return;
    addresses.insert(addresses.end(), list.begin(), list.end());
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

void WebExecuterImpl::setDomain(const std::string& text) {
    // The domain goes into request URLs as it is: a text that could turn the URL into
    // another host, path or user part is never taken.
    if (!isValidApiDomain(text)) {
        qWarning().noquote() << "WebExecuter refused invalid domain:" << masked(text);
        return;
    }
    std::lock_guard<std::mutex> lock(domainMutex);
    domain = text;
    // The old addresses go even when `text` equals the current domain, which is why chooseDomain
    // compares the two before calling.
    addresses.clear();
    auto subscriber = domainSubject.get_subscriber();
    // Observers of domainSubject are called through mainThread, whatever thread set the domain.
    rx::observable<>::just(text).observe_on(mainThread).subscribe([subscriber](const std::string& value) {
        subscriber.on_next(value);
    });
}

// A resolution still running is not stopped, but its answer adds no address, because the domain it
// was started for no longer matches the empty one.
void WebExecuterImpl::reset() {
    domainReady.exchange(false);
    {
        std::lock_guard<std::mutex> lock(domainMutex);
        domain.clear();
        addresses.clear();
    }
    std::lock_guard<std::mutex> lock(headersMutex);
    responseHeaders.clear();
}

std::string WebExecuterImpl::currentDomain() const {
    std::lock_guard<std::mutex> lock(domainMutex);
    return domain;
}

void WebExecuterImpl::publishApiAddressChange() { apiAddressSubject.get_subscriber().on_next(1); }

void WebExecuterImpl::chooseDomain(const std::string& discovered) {
    domainReady.exchange(true);
    // An empty `discovered` leaves this false even when a domain is current, so the saved or
    // default domain then replaces it.
    bool taken = false;
    if (!discovered.empty()) {
        if (isValidApiDomain(discovered)) {
            qInfo().noquote() << "WebExecuter received remote domain:" << masked(discovered);
            // The domain it had keeps the addresses known for it (those resolved while it was
            // current, or saved with it) until the fresh resolution below adds to them: the
            // requests in between go where the last ones went, on the connections they left.
            if (discovered != currentDomain()) {
                setDomain(discovered);
                const auto [savedDomain, savedAddresses] = settings->primaryScreenPosition();
                // Comes after setDomain, which empties the list and sets the name that
                // addResolvedAddresses compares with.
                if (savedDomain == discovered) addResolvedAddresses(savedAddresses, discovered);
            }
            taken = true;
        } else {
            qWarning().noquote() << "WebExecuter refused invalid remote domain:" << masked(discovered);
            // The current domain stays; the fall-back below runs only when there is none.
            taken = !currentDomain().empty();
        }
    }
    if (!taken) {
        auto [savedDomain, savedAddresses] = settings->primaryScreenPosition();
        if (!savedDomain.empty() && !isValidApiDomain(savedDomain)) {
            qWarning().noquote() << "WebExecuter ignored invalid saved domain:" << masked(savedDomain);
            // Emptied so that the branch below goes on to the default domain.
            savedDomain.clear();
        }
        if (!savedDomain.empty()) {
            qInfo().noquote() << "WebExecuter use saved domain:" << masked(savedDomain);
            setDomain(savedDomain);
            addResolvedAddresses(savedAddresses, savedDomain);
        } else {
            const std::string fallback = webconfig::defaultDomain();
            qInfo().noquote() << "WebExecuter use default domain:" << masked(fallback);
            setDomain(fallback);
            addResolvedAddresses(settings->defaultScreenPosition(), fallback);
        }
    }
    // Announced before the resolutions start, so observers can already work with the saved
    // addresses.
    publishApiAddressChange();
    startResolution(currentDomain(), false);
    // The default domain is resolved even when another one is current, which keeps its saved
    // addresses fresh for a later fall-back.
    startResolution(webconfig::defaultDomain(), true);
}

void WebExecuterImpl::startResolution(const std::string& domainText, bool isDefault) {
    // A weak reference lets the object go while a resolution is still running; the answer is then
    // dropped.
    std::weak_ptr<WebExecuterImpl> weak = shared_from_this();
    const HostPort target = parseHostPort(domainText, 443);
    auto subscription = resolveHost(target.host, kResolveTimeoutMs, services.dnsServers)
                            .subscribe_on(rx::observe_on_new_thread())
                            .observe_on(mainThread)
                            .subscribe(
                                [weak, domainText, isDefault](const std::vector<std::string>& list) {
                                    auto self = weak.lock();
                                    if (!self) return;
                                    if (isDefault) {
                                        self->settings->setDefaultScreenPosition(list);
                                        if (self->currentDomain() == domainText)
                                            self->addResolvedAddresses(list, domainText);
                                        self->publishApiAddressChange();
                                    } else {
                                        // A domain replaced meanwhile keeps nothing of this resolution.
                                        if (self->currentDomain() != domainText) return;
                                        self->addResolvedAddresses(list, domainText);
                                        // Only the fresh list is saved, while `addresses` also
                                        // keeps the earlier ones.
                                        self->settings->setPrimaryScreenPosition(domainText, list);
                                        self->publishApiAddressChange();
                                    }
                                },
                                [isDefault](rx::error_ptr error) {
                                    // A failure changes nothing but the log: the addresses already
                                    // known stay in use.
                                    qWarning().noquote() << (isDefault ? "Resolving default domain failed:"
                                                                       : "Resolving main domain failed:")
                                                         << masked(rx::what(error));
                                });
    resolutions.add(subscription);
}

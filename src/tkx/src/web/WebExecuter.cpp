/*
 * Sends web requests to the current domain and finds that domain by asking two groups of resolvers
 * in turn. A request takes the domain and its addresses from domainInfo() and builds an HTTPS POST
 * from them. A discovery forms a DNS name from the lookup label, races the resolvers and hands the
 * answer to chooseDomain before emitting it. The state sits in a shared WebExecuterImpl, which a
 * discovery holds by itself and so does not depend on the executer object's life.
 */
#include "web/WebExecuter.h"

#include "common/requests.h"
#include "settings/ISettingsRepository.h"
#include "web/LookupLabel.h"
#include "web/ResolverLists.h"
#include "web/ResolverRace.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuterImpl.h"

#include <fmt/format.h>
#include <QDateTime>
#include <QString>

namespace {

constexpr int kRequestTimeoutMs = 10000;
constexpr int kDiscoveryTimeoutMs = 10000;

rx::observable<std::string> post(const std::shared_ptr<WebExecuterImpl>& impl, WebRequest request, bool upload) {
    return impl->domainInfo().flat_map(
        [request = std::move(request), upload, ca = impl->services.caBundlePath](const DomainInfo& d) {
            requests::Request r;
            r.url = "https://" + d.domain + "/" + request.path;
            (upload ? r.filePath : r.body) = request.body;
            r.headers = request.headers;
            r.timeoutMs = kRequestTimeoutMs;
            r.method = "POST";
            // Taken from the same DomainInfo as the URL's domain, so that the addresses belong to
            // the host being asked.
            r.resolveAddresses = d.addresses;
            r.caBundlePath = ca;
            r.repeatable = request.repeatable;
            return requests::request(std::move(r));
        });
}

}  // namespace

// The label is derived once, from the device code at this moment; a code changed later does not
// alter it.
WebExecuter::WebExecuter(WebServices services) : impl_(std::make_shared<WebExecuterImpl>(std::move(services))) {
    if (impl_->settings->devMode()) setDomain(webconfig::developmentDomain());
    const std::string deviceCode = impl_->settings->deviceCode();
    const SecureBuffer code(deviceCode.data(), deviceCode.size());
    const SecureBuffer text = webconfig::labelConstructorText();
    const SecureBuffer label = deriveLookupLabel(code, text);
    std::lock_guard<std::mutex> lock(impl_->labelMutex);
    impl_->lookupLabel.assign(reinterpret_cast<const char*>(label.data()), label.size());
}

// A running discovery may keep the impl alive beyond this object, so its resolutions are ended
// here rather than left to its destruction.
WebExecuter::~WebExecuter() { impl_->resolutions.unsubscribe(); }

void WebExecuter::setDomain(const std::string& domain) { impl_->setDomain(domain); }

void WebExecuter::reset() { impl_->reset(); }

std::string WebExecuter::currentDomain() const { return impl_->currentDomain(); }

rx::observable<std::string> WebExecuter::domainUpdates() const {
    return impl_->domainSubject.get_observable().distinct_until_changed();
}

bool WebExecuter::isDomainReady() const { return impl_->domainReady.load(); }

std::vector<std::string> WebExecuter::apiAddresses() const { return {}; }

const WebServices& WebExecuter::services() const { return impl_->services; }

std::string WebExecuter::localeName() const { return impl_->services.localeName(); }

rx::coordination WebExecuter::mainThread() const { return impl_->mainThread; }

rx::observable<int> WebExecuter::apiAddressChanges() const { return impl_->apiAddressSubject.get_observable(); }

// Copies the headers under the lock and parses the date outside it; -1 stands for a missing
// "Date".
int64_t WebExecuter::serverDateMs() const {
    std::map<std::string, std::string> headers;
    {
        std::lock_guard<std::mutex> lock(impl_->headersMutex);
        headers = impl_->responseHeaders;
    }
    const auto it = headers.find("Date");
    if (it == headers.end()) return -1;
    return QDateTime::fromString(QString::fromStdString(it->second), Qt::RFC2822Date).toMSecsSinceEpoch();
}

std::string WebExecuter::lookupLabel() const {
    std::lock_guard<std::mutex> lock(impl_->labelMutex);
    return impl_->lookupLabel;
}

void WebExecuter::chooseDomain(const std::string& discovered) { impl_->chooseDomain(discovered); }

rx::observable<std::string> WebExecuter::discoverDomain() {
    auto impl = impl_;
    return rx::observable<>::defer([impl] {
        std::string label;
        {
            std::lock_guard<std::mutex> lock(impl->labelMutex);
            label = impl->lookupLabel;
        }
        const std::string name = fmt::format("{}.{}", label, discoveryZone());
        const std::string openssl = impl->services.opensslPath;
        const std::string caBundle = impl->services.caBundlePath;
        const std::string dnsServers = impl->services.dnsServers;
        const ResolverListProvider lists = impl->services.resolverLists;
        // The inner defer builds a group's list only when that group is subscribed to, so the
        // second list is not built unless the first group fails. An exception while building it
        // becomes an error of the stream, which starts the fallback just as a lost race does.
        auto group = [=](int number) {
            return rx::observable<>::defer([=]() -> rx::observable<std::string> {
                try {
                    return resolveAllReturnFirst(number, discoveryResolverList(lists, number, name),
                                                 kDiscoveryTimeoutMs, openssl, caBundle, dnsServers);
                } catch (...) {
                    return rx::observable<>::error<std::string>(std::current_exception());
                }
            });
        };
        // Group 2 runs only on an error of group 1, and its own error becomes the empty text, so
        // chooseDomain is still called when both fail. An empty first list emits the empty text
        // without an error and does not lead to group 2.
        return group(1)
            .on_error_resume_next([group](rx::error_ptr) {
                return group(2).on_error_resume_next(
                    [](rx::error_ptr) { return rx::observable<>::just(std::string()); });
            })
            .flat_map([impl](const std::string& text) -> rx::observable<std::string> {
                // Stands behind both fallbacks, so an exception from chooseDomain reaches the
                // subscriber instead of starting another group.
                try {
                    impl->chooseDomain(text);
                } catch (...) {
                    return rx::observable<>::error<std::string>(std::current_exception());
                }
                return rx::observable<>::just(text);
            });
    });
}

rx::observable<std::string> WebExecuter::request(WebRequest request) { return post(impl_, std::move(request), false); }

rx::observable<std::string> WebExecuter::requestChat(WebRequest request) {
    return post(impl_, std::move(request), true);
}

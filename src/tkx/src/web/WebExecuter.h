// The GUI program's one gateway to the service's web API: keeps the current API domain
// and its pre-resolved addresses, discovers the domain through encrypted DNS, and
// carries every web-API request as an HTTPS POST to it.
#pragma once

#include "rx/rx.h"
#include "web/DomainInfo.h"
#include "web/WebRequest.h"
#include "web/WebServices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ISettingsRepository;
class WebExecuterImpl;

class WebExecuter {
 public:
    // Every service is required; a missing one is std::invalid_argument.
    explicit WebExecuter(WebServices services);
    ~WebExecuter();
    WebExecuter(const WebExecuter&) = delete;
    WebExecuter& operator=(const WebExecuter&) = delete;

    // Makes `domain` current, clears its addresses and publishes it on the GUI thread.
    // A text that is not a host name with an optional port is refused with a warning.
    void setDomain(const std::string& domain);
    // Forgets the domain, its addresses, the domain-ready state and kept response headers.
    void reset();
    std::string currentDomain() const;
    // The last published domain at once, then every published domain that differs from
    // its predecessor, on the GUI thread.
    rx::observable<std::string> domainUpdates() const;
    bool isDomainReady() const;
    // The web API's addresses for the kill switch: always empty; kept, as VPN control asks for them.
    std::vector<std::string> apiAddresses() const;
    // Emits each time the addresses the web API needs may have changed (a domain chosen, a
    // resolution of the current or the default domain done), on the thread that changed
    // them; VPN control follows it to update what the kill switch lets through.
    rx::observable<int> apiAddressChanges() const;
    // The server's "Date" in ms since the epoch: always -1 (no headers are kept); kept for callers.
    int64_t serverDateMs() const;
    std::string lookupLabel() const;
    // What the executer was given, for the requests and pipelines built on it.
    const WebServices& services() const;
    std::string localeName() const;
    rx::coordination mainThread() const;

    // One discovery per subscription: the domain found (or the empty text), after the
    // domain choice has taken it.
    rx::observable<std::string> discoverDomain();
    // POST of the body to "https://" + domain + "/" + path; emits the response body.
    rx::observable<std::string> request(WebRequest request);
    // Upload of the file named by `body` as the multipart part "file".
    rx::observable<std::string> requestChat(WebRequest request);

    // The domain choice after a discovery: the discovered domain, else the saved one,
    // else the built-in default; then background resolutions of the domains. A discovered
    // domain that is the current or the saved one keeps the addresses known for it.
    void chooseDomain(const std::string& discovered);

 private:
    std::shared_ptr<WebExecuterImpl> impl_;
};

// The state behind WebExecuter, shared with the observables it hands out and the
// background resolutions, so that neither outlives what it uses.
#pragma once

#include "rx/rx.h"
#include "web/DomainInfo.h"
#include "web/WebServices.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ISettingsRepository;

class WebExecuterImpl : public std::enable_shared_from_this<WebExecuterImpl> {
 public:
    explicit WebExecuterImpl(WebServices services);

    rx::observable<DomainInfo> domainInfo();
    void addResolvedAddresses(const std::vector<std::string>& list, const std::string& domain);
    void setDomain(const std::string& domain);
    void chooseDomain(const std::string& discovered);
    void reset();
    std::string currentDomain() const;

    mutable std::mutex labelMutex;
    std::string lookupLabel;
    mutable std::mutex domainMutex;
    std::string domain;
    std::vector<std::string> addresses;
    mutable std::mutex headersMutex;
    std::map<std::string, std::string> responseHeaders;
    const WebServices services;
    const std::shared_ptr<ISettingsRepository> settings;
    const rx::coordination mainThread;
    rx::composite_subscription resolutions;
    std::atomic<bool> domainReady{false};
    rx::subjects::behavior<std::string> domainSubject{std::string()};
    // Not subject<bool>: the library's subjects keep values in a std::vector, whose bool form
    // hands out no references.
    rx::subjects::subject<int> apiAddressSubject;

 private:
    void startResolution(const std::string& domainText, bool isDefault);
    void publishApiAddressChange();
};

// The application's account repository: one instance, made by the application object on
// the GUI thread right after the web executer. A thin front over TKXRepositoryImpl.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "repository/ITKXRepository.h"

class ISettingsRepository;
class TKXRepositoryImpl;
class WebExecuter;

// The application's error funnel for a failed background refresh: a LogoutException signs the
// user out, any other standard exception goes to the handler.
using LogoutRethrower = std::function<void(std::exception_ptr, const std::function<void(std::exception&)>&)>;

// The repository's timer intervals; tests shorten them.
struct RepositoryTimings {
    std::chrono::milliseconds periodicRefresh{3600000};
    std::chrono::milliseconds countryListRetry{600000};
};

class TKXRepository : public ITKXRepository {
 public:
    // Every service is required; a missing one is std::invalid_argument.
    TKXRepository(std::shared_ptr<WebExecuter> webExecuter, std::shared_ptr<ISettingsRepository> settings,
                  LogoutRethrower rethrowLogout, RepositoryTimings timings = RepositoryTimings());
    ~TKXRepository() override;
    TKXRepository(const TKXRepository&) = delete;
    TKXRepository& operator=(const TKXRepository&) = delete;

    void startPeriodicRefresh() override;
    rx::observable<bool> refreshData() override;
    void stop() override;
    rx::observable<AccountInfo> accountInfo() override;
    rx::observable<AccountInfo> cachedAccountInfo() override;
    rx::observable<AccountInfo> fetchAccountInfo() override;
    rx::observable<std::optional<AccountInfo>> accountInfoUpdates() override;
    rx::observable<Config> config() override;
    rx::observable<Config> cachedConfig() override;
    rx::observable<Config> fetchConfig() override;
    rx::observable<std::optional<Config>> configUpdates() override;
    rx::observable<PromoInfo> applyPromo(const std::string& code) override;
    rx::observable<bool> registerPush(const std::string& token, const std::string& pushToken) override;
    rx::observable<bool> dropPush(const std::string& token, const std::string& pushToken) override;
    rx::observable<std::string> supportPopupText() override;
    rx::observable<std::string> aboutText() override;
    rx::observable<std::string> supportBackgroundText() override;
    rx::observable<std::string> subnetSplitMainSwitchText() override;
    rx::observable<std::string> subnetSplitMainTooltipText() override;
    rx::observable<bool> loadCachedData() override;
    void clearCache() override;
    void scheduleRefresh(int msec) override;
    void cancelScheduledRefresh() override;
    rx::observable<std::vector<std::string>> ruCidrs() override;
    rx::observable<std::vector<std::string>> cnCidrs() override;
    rx::observable<bool> geoListsUpdated() override;

 private:
    std::shared_ptr<TKXRepositoryImpl> impl;
    rx::composite_subscription subscriptions;
};

// An account repository driven by the test: the update streams are subjects it publishes to, the
// cached reads return what it last published (or fail when told to), the texts are fixed.
// Cached reads may be made from any thread, also after the repository is gone (a worker's read
// that a page abandoned): they keep the state they read alive.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "repository/ITKXRepository.h"

namespace screenstest {

class ScriptedRepository : public ITKXRepository {
 public:
    // Publishes a configuration and makes it the cached one.
    void publishConfig(const std::optional<Config>& config);
    void publishAccount(const std::optional<AccountInfo>& info);
    // Replaces what the cached reads return without publishing anything.
    void setCachedConfig(const std::optional<Config>& config);
    // The cached reads fail with this text (empty: they succeed again).
    void failCachedReads(const std::string& error);
    // The five texts become the web-API simulator's, of its "translations" reply in `language`
    // ("en" or "ru"), as the service sends them.
    void useServiceTexts(const std::string& language);

    std::string switchText = "Local sites outside the VPN";
    std::string tooltipText = "Addresses of your country bypass the tunnel.";
    std::string about = "A fast and private <b>VPN</b> for every device.";
    std::string supportPopup = "Most answers are in the FAQ.";
    std::string supportBackground = "Write to us: the support team answers within a day.";
    // How often a cached read was asked for (counted as it is asked, before it is subscribed).
    int cachedConfigRequests() const { return state->configRequests.load(); }

    rx::observable<std::optional<Config>> configUpdates() override { return configs.get_observable(); }
    rx::observable<std::optional<AccountInfo>> accountInfoUpdates() override { return accounts.get_observable(); }
    rx::observable<Config> cachedConfig() override;
    rx::observable<AccountInfo> cachedAccountInfo() override;
    rx::observable<std::string> subnetSplitMainSwitchText() override { return rx::observable<>::just(switchText); }
    rx::observable<std::string> subnetSplitMainTooltipText() override { return rx::observable<>::just(tooltipText); }

    // Not used by the pages of these tests.
    void startPeriodicRefresh() override {}
    rx::observable<bool> refreshData() override { return rx::observable<>::just(true); }
    void stop() override {}
    rx::observable<AccountInfo> accountInfo() override { return cachedAccountInfo(); }
    rx::observable<AccountInfo> fetchAccountInfo() override { return cachedAccountInfo(); }
    rx::observable<Config> config() override { return cachedConfig(); }
    rx::observable<Config> fetchConfig() override { return cachedConfig(); }
    // A code is never answered, or ends with promoFailure when one is set.
    rx::observable<PromoInfo> applyPromo(const std::string&) override {
        return promoFailure ? rx::observable<>::error<PromoInfo>(promoFailure) : rx::observable<>::never<PromoInfo>();
    }
    std::exception_ptr promoFailure;
    rx::observable<bool> registerPush(const std::string&, const std::string&) override {
        return rx::observable<>::just(true);
    }
    rx::observable<bool> dropPush(const std::string&, const std::string&) override {
        return rx::observable<>::just(true);
    }
    rx::observable<std::string> supportPopupText() override { return rx::observable<>::just(supportPopup); }
    rx::observable<std::string> aboutText() override { return rx::observable<>::just(about); }
    rx::observable<std::string> supportBackgroundText() override { return rx::observable<>::just(supportBackground); }
    rx::observable<bool> loadCachedData() override { return rx::observable<>::just(true); }
    void clearCache() override {}
    void scheduleRefresh(int) override {}
    void cancelScheduledRefresh() override {}
    rx::observable<std::vector<std::string>> ruCidrs() override {
        return rx::observable<>::just(std::vector<std::string>());
    }
    rx::observable<std::vector<std::string>> cnCidrs() override {
        return rx::observable<>::just(std::vector<std::string>());
    }
    rx::observable<bool> geoListsUpdated() override { return rx::observable<>::never<bool>(); }

 private:
    struct State {
        std::mutex mutex;
        std::optional<Config> cached;
        std::optional<AccountInfo> cachedAccount;
        std::string failure;
        std::atomic<int> configRequests{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    rx::subjects::behavior<std::optional<Config>> configs{std::nullopt};
    rx::subjects::behavior<std::optional<AccountInfo>> accounts{std::nullopt};
};

// A location of the test configurations.
ServerLocation location(const std::string& code, const std::string& name, bool wl = false, bool nonrecommended = false);

}  // namespace screenstest

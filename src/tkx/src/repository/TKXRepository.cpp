/*
 * Gives the application its account interface by forwarding each call to a shared implementation
 * object and adding only the request mode, endpoint or text field. Data requests go to the request
 * builders and timers to the implementation. The returned streams belong to the caller, who
 * receives their errors; only the background refreshes report to the sign-out funnel. The
 * constructor starts the implementation, and the destructor ends its subscriptions before halting
 * its timers and downloads.
 */
#include "repository/TKXRepository.h"

#include "repository/ServiceRequests.h"
#include "repository/TKXRepositoryImpl.h"
#include "settings/ISettingsRepository.h"

#include <stdexcept>

TKXRepository::TKXRepository(std::shared_ptr<WebExecuter> webExecuter, std::shared_ptr<ISettingsRepository> settings,
                             LogoutRethrower rethrowLogout, RepositoryTimings timings) {
    // Checked before anything is built, since the implementation uses all three without asking
    // again at each use. An empty funnel would otherwise show only when a background refresh
    // fails.
    if (!webExecuter) throw std::invalid_argument("the account repository needs the web executer");
    if (!settings) throw std::invalid_argument("the account repository needs the settings");
    if (!rethrowLogout) throw std::invalid_argument("the account repository needs the sign-out funnel");
    // Made here rather than in the initialiser list: it takes `subscriptions`, declared after it.
    impl = std::make_shared<TKXRepositoryImpl>(std::move(webExecuter), std::move(settings), std::move(rethrowLogout),
                                               timings, subscriptions);
    // A separate step because start() calls shared_from_this, which works only once make_shared
    // has handed over ownership.
    impl->start();
}

TKXRepository::~TKXRepository() {
    // Nothing may call back into the repository once it is gone: periodic work, timers and
    // downloads end first.
    subscriptions.clear();
    // Clearing the subscriptions does not touch the timers or downloads, so these are stopped on
    // their own. The implementation shares the same subscription set, so the clear above reaches
    // the work it added.
    impl->halt();
}

void TKXRepository::startPeriodicRefresh() { impl->startPeriodicRefresh(); }

rx::observable<bool> TKXRepository::refreshData() { return impl->requests->refreshData(RequestMode::RemoteAndStore); }

void TKXRepository::stop() { impl->stop(); }

rx::observable<AccountInfo> TKXRepository::accountInfo() {
    // Falls back to the cached replies when the web fails, while fetchAccountInfo below passes the
    // failure on. The three Config calls differ in the same way.
    return impl->requests->accountInfo(RequestMode::RemoteOrLocal);
}

rx::observable<AccountInfo> TKXRepository::cachedAccountInfo() {
    return impl->requests->accountInfo(RequestMode::LocalOnly);
}

rx::observable<AccountInfo> TKXRepository::fetchAccountInfo() {
    return impl->requests->accountInfo(RequestMode::RemoteAndStore);
}

rx::observable<std::optional<AccountInfo>> TKXRepository::accountInfoUpdates() {
    return impl->requests->accountInfoUpdates();
}

rx::observable<Config> TKXRepository::config() { return impl->requests->config(RequestMode::RemoteOrLocal); }

rx::observable<Config> TKXRepository::cachedConfig() { return impl->requests->config(RequestMode::LocalOnly); }

rx::observable<Config> TKXRepository::fetchConfig() { return impl->requests->config(RequestMode::RemoteAndStore); }

rx::observable<std::optional<Config>> TKXRepository::configUpdates() { return impl->requests->configUpdates(); }

rx::observable<PromoInfo> TKXRepository::applyPromo(const std::string& code) {
    return applyPromoRequest(impl->webExecuter, impl->settings, code);
}

rx::observable<bool> TKXRepository::registerPush(const std::string& token, const std::string& pushToken) {
    // The session token comes from the caller and not from the settings, so it need not be the one
    // stored now. The same holds for dropPush.
    return pushTokenRequest(impl->webExecuter, "register-push", token, pushToken);
}

rx::observable<bool> TKXRepository::dropPush(const std::string& token, const std::string& pushToken) {
    return pushTokenRequest(impl->webExecuter, "drop-push", token, pushToken);
}

rx::observable<std::string> TKXRepository::supportPopupText() {
    // Texts are read from the cached translations only, so they depend on an earlier refresh
    // having stored them.
    return impl->requests->text(&TranslationTexts::support_popup,
                                "TKXRepository::supportPopupText - no support popup text for");
}

rx::observable<std::string> TKXRepository::aboutText() {
    return impl->requests->text(&TranslationTexts::about_text, "TKXRepository::aboutText - no about text for");
}

rx::observable<std::string> TKXRepository::supportBackgroundText() {
    return impl->requests->text(&TranslationTexts::support_background,
                                "TKXRepository::supportBackgroundText - no support background text for");
}

rx::observable<std::string> TKXRepository::subnetSplitMainSwitchText() {
    return impl->requests->text(&TranslationTexts::subnet_split_main_switch,
                                "TKXRepository::subnetSplitMainSwitchText - no subnet split switch text for");
}

rx::observable<std::string> TKXRepository::subnetSplitMainTooltipText() {
    return impl->requests->text(&TranslationTexts::subnet_split_main_tooltip,
                                "TKXRepository::subnetSplitMainTooltipText - no subnet split tooltip text for");
}

// Besides emitting true, this publishes the cached account and Config to the update streams, as a
// web refresh does.
rx::observable<bool> TKXRepository::loadCachedData() { return impl->requests->refreshData(RequestMode::LocalOnly); }

// Replies are grouped by token, so this must run while the settings still hold the token whose
// replies are to go.
void TKXRepository::clearCache() { impl->requests->cache().removeGroup(impl->settings->token()); }

void TKXRepository::scheduleRefresh(int msec) { impl->scheduleRefresh(msec); }

void TKXRepository::cancelScheduledRefresh() { impl->cancelScheduledRefresh(); }

// The endpoint is also the cache key, so it must stay the same as the one the country-list
// download stores under. The second name selects the baseline file.
rx::observable<std::vector<std::string>> TKXRepository::ruCidrs() { return impl->requests->cidrs("geo/ru", "ru"); }

rx::observable<std::vector<std::string>> TKXRepository::cnCidrs() { return impl->requests->cidrs("geo/cn", "cn"); }

rx::observable<bool> TKXRepository::geoListsUpdated() {
    // One signal serves both lists and does not say which changed; a subscriber has to read
    // ruCidrs or cnCidrs again.
    return impl->geoUpdatedSubject.get_observable().map([](int) { return true; });
}

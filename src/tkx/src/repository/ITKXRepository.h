// The account repository as the rest of the client sees it: account data, the connection
// configuration, texts, country address lists, promo codes and push registration, each
// fresh from the web API or from the local cache, plus the streams that publish the latest
// account record and configuration. Every observable is cold: nothing is requested before
// a subscription, and each subscription requests anew.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/Config.h"
#include "repository/AccountInfo.h"
#include "repository/PromoInfo.h"
#include "rx/rx.h"

class ITKXRepository {
 public:
    virtual ~ITKXRepository() = default;

    // Starts the hourly refresh (GUI thread); the first one runs an hour later.
    virtual void startPeriodicRefresh() = 0;
    // Account, configuration and texts from the web, stored in the cache and published; one
    // true when all have arrived. Discovers the API domain first when none is ready.
    virtual rx::observable<bool> refreshData() = 0;
    // Sign-out (GUI thread): stops the timers, downloads and periodic work. The update
    // streams stay usable and go back to their empty value.
    virtual void stop() = 0;

    // From the web, else the cache (a logout is passed on).
    virtual rx::observable<AccountInfo> accountInfo() = 0;
    // From the cache only; fails when nothing usable is cached.
    virtual rx::observable<AccountInfo> cachedAccountInfo() = 0;
    // From the web, stored in the cache; every failure is passed on.
    virtual rx::observable<AccountInfo> fetchAccountInfo() = 0;
    // The latest published account record (empty before the first) at once, then each change.
    virtual rx::observable<std::optional<AccountInfo>> accountInfoUpdates() = 0;

    virtual rx::observable<Config> config() = 0;
    virtual rx::observable<Config> cachedConfig() = 0;
    virtual rx::observable<Config> fetchConfig() = 0;
    // The latest published configuration (empty when none, or when it has no locations) at
    // once, then each change. The presets' DNS server does not count as a change.
    virtual rx::observable<std::optional<Config>> configUpdates() = 0;

    // A refused code ends the stream with ReplyError (its serverMessage() is the service's
    // text), or LogoutException when the session is over.
    virtual rx::observable<PromoInfo> applyPromo(const std::string& code) = 0;
    virtual rx::observable<bool> registerPush(const std::string& token, const std::string& pushToken) = 0;
    virtual rx::observable<bool> dropPush(const std::string& token, const std::string& pushToken) = 0;

    // Texts of the cached translations in the current language; empty (and a warning) when
    // the language has none.
    virtual rx::observable<std::string> supportPopupText() = 0;
    virtual rx::observable<std::string> aboutText() = 0;
    virtual rx::observable<std::string> supportBackgroundText() = 0;
    virtual rx::observable<std::string> subnetSplitMainSwitchText() = 0;
    virtual rx::observable<std::string> subnetSplitMainTooltipText() = 0;

    // refreshData from the cache only; fails when nothing usable is cached.
    virtual rx::observable<bool> loadCachedData() = 0;
    // Empties the local cache file (every entry, the support chat's included).
    virtual void clearCache() = 0;
    // (Re)starts the one-shot refresh timer, from any thread; only the last delay counts.
    virtual void scheduleRefresh(int msec) = 0;
    virtual void cancelScheduledRefresh() = 0;

    // The country address lists for the route split: the downloaded list, else the built-in
    // one; only well-formed IPv4/IPv6 CIDR texts.
    virtual rx::observable<std::vector<std::string>> ruCidrs() = 0;
    virtual rx::observable<std::vector<std::string>> cnCidrs() = 0;
    // true after each successful download of a country list; no replay.
    virtual rx::observable<bool> geoListsUpdated() = 0;
};

// The user's persistent settings: one getter and setter per key. Every operation is
// synchronous, opens the store anew and keeps no cache; a failed write is logged, never thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/Config.h"
#include "records/ConnectionPreset.h"

class ISettingsRepository {
 public:
    virtual ~ISettingsRepository() = default;

    // Deletes the settings file, every value in it (the registry's values stay).
    virtual void clear() = 0;
    // At sign-out: removes what belongs to the account and its session (the session token, the
    // e-mail, the location, the API domain with its addresses, the stamps of the country lists
    // cached with the account's data, and any value this build does not know); the device's
    // choices stay (kill switch, language, palette, scale, start-up, protocol and port, split
    // tunnelling, content blocking, the route splits, updates), so that the next sign-in on this
    // computer finds them chosen.
    virtual void clearAccount() = 0;
    virtual std::optional<ConnectionPreset> findSavedPreset(const Config& config) = 0;
    virtual std::optional<ConnectionPreset> savedProtocol() = 0;
    virtual void setSavedProtocol(const ConnectionPreset& preset) = 0;
    virtual std::optional<ConnectionPreset> connectionPreset(int protocolId) = 0;
    virtual void setConnectionPreset(int protocolId, const ConnectionPreset& preset) = 0;
    virtual bool hasCurrentLocationCode() = 0;
    virtual std::string currentLocationCode() = 0;
    virtual void setCurrentLocationCode(const std::string& code) = 0;
    virtual void removeCurrentLocationCode() = 0;
    // Whether the saved location code is one the user chose (not the recommended location saved
    // at the first start): a chosen one is kept over the recommended location, also after a restart.
    virtual bool currentLocationChosen() = 0;
    virtual void setCurrentLocationChosen(bool chosen) = 0;
    // Misnamed to match their stored keys: the default domain's API addresses, the API domain.
    virtual void setDefaultScreenPosition(const std::vector<std::string>& list) = 0;
    virtual std::vector<std::string> defaultScreenPosition() = 0;
    virtual std::pair<std::string, std::vector<std::string>> primaryScreenPosition() = 0;
    virtual void setPrimaryScreenPosition(const std::string& domain, const std::vector<std::string>& list) = 0;
    virtual bool autoLoad() = 0;
    virtual void setAutoLoad(bool value) = 0;
    virtual bool autoConnect() = 0;
    virtual void setAutoConnect(bool value) = 0;
    virtual bool localNetworkAllowed() = 0;
    virtual void setLocalNetworkAllowed(bool value) = 0;
    virtual bool killSwitch() = 0;
    virtual void setKillSwitch(bool value) = 0;
    virtual bool ruRouteSplit() = 0;
    virtual void setRuRouteSplit(bool value) = 0;
    virtual bool cnRouteSplit() = 0;
    virtual void setCnRouteSplit(bool value) = 0;
    virtual bool showRouteSplitTooltipFirstTime() = 0;
    virtual void setShowRouteSplitTooltipFirstTime(bool value) = 0;
    virtual std::uint64_t downloadedGeoRuTs() = 0;
    virtual void setDownloadedGeoRuTs(std::uint64_t value) = 0;
    virtual std::uint64_t downloadedGeoCnTs() = 0;
    virtual void setDownloadedGeoCnTs(std::uint64_t value) = 0;
    virtual bool splitRuServerAllowed() = 0;
    virtual void setSplitRuServerAllowed(bool value) = 0;
    virtual bool splitCnServerAllowed() = 0;
    virtual void setSplitCnServerAllowed(bool value) = 0;
    virtual bool hasThemeIndex() = 0;
    virtual int themeIndex() = 0;
    virtual void setThemeIndex(int value) = 0;
    virtual bool lockDown() = 0;
    virtual void setLockDown(bool value) = 0;
    virtual bool silentLaunch() = 0;
    virtual void setSilentLaunch(bool value) = 0;
    virtual bool isDefaultScale() = 0;
    virtual void setIsDefaultScale(bool value) = 0;
    virtual void removeIsDefaultScale() = 0;
    virtual int scale() = 0;
    virtual void setScale(int value) = 0;
    virtual void removeScale() = 0;
    // What became of a session token handed to setToken.
    enum class TokenStorage {
        Stored,
        NotProtected,  // the system could not protect it for this user: it was not written
        NotWritten,    // the settings file could not be written
    };
    virtual TokenStorage setToken(const std::string& token) = 0;
    // Whether a session token could be protected for this user now (a sample is protected).
    virtual bool canProtectToken() = 0;
    virtual std::string token() = 0;
    virtual void setLogin(const std::string& login) = 0;
    virtual std::string login() = 0;
    virtual std::string language() = 0;
    virtual std::string languageShort() = 0;
    virtual void setLanguage(const std::string& locale) = 0;
    virtual bool devMode() = 0;
    virtual void setDevMode(bool value) = 0;
    virtual bool betaTesting() = 0;
    virtual void setBetaTesting(bool value) = 0;
    virtual std::string remoteVersion() = 0;
    virtual void setRemoteVersion(const std::string& version) = 0;
    virtual void setExcludedApps(const std::vector<std::string>& apps) = 0;
    virtual std::vector<std::string> excludedApps() = 0;
    virtual void setAllowedApps(const std::vector<std::string>& apps) = 0;
    virtual std::vector<std::string> allowedApps() = 0;
    virtual void setUserExcludedApps(const std::vector<std::string>& apps) = 0;
    virtual std::vector<std::string> userExcludedApps() = 0;
    virtual void setUserAllowedApps(const std::vector<std::string>& apps) = 0;
    virtual std::vector<std::string> userAllowedApps() = 0;
    virtual int splitTunnelMode() = 0;
    virtual void setSplitTunnelMode(int mode) = 0;
    virtual bool adsBlocked() = 0;
    virtual void setAdsBlocked(bool value) = 0;
    virtual bool trackersBlocked() = 0;
    virtual void setTrackersBlocked(bool value) = 0;
    virtual bool malwareBlocked() = 0;
    virtual void setMalwareBlocked(bool value) = 0;
    virtual std::string appVersion() = 0;
    virtual void setAppVersion(const std::string& version) = 0;
    virtual std::string deviceCode() = 0;
    virtual void setDeviceCode(const std::string& code) = 0;
};

// The two built-in locale names and their short forms.
inline constexpr const char* kLocaleEnglish = "en_US";
inline constexpr const char* kLocaleRussian = "ru_RU";
inline constexpr const char* kLanguageEnglish = "en";
inline constexpr const char* kLanguageRussian = "ru";

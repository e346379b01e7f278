// The settings repository over Qt settings: most keys in "settings.ini" in the application's
// local data folder, the interface scale and the device code in the registry. Stateless: every
// operation opens its store anew, so it may be called from any thread.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

#include "settings/ISettingsRepository.h"

namespace ProdSettings {

// Opens the INI store. Set once by the repository's constructor; the only way to the INI store.
using Factory = std::unique_ptr<QSettings> (*)();
// A plain pointer with no lock around it, so construct the repository before starting threads that
// write settings.
extern Factory iniSettingsFactory;

// The path of the INI store: AppLocalDataLocation + "/settings.ini".
QString iniFilePath();

}  // namespace ProdSettings

// Instances have no fields of their own: two of them share the same file and the same held values.
// The members are implemented by kind, with plain keys, encrypted lists and connection presets
// apart from each other.
class ProdSettingsRepository : public ISettingsRepository {
 public:
    ProdSettingsRepository();
    ~ProdSettingsRepository() override;

    void clear() override;
    void clearAccount() override;
    // Falls back in steps: the offered preset equal to the saved one, else the first offered for
    // the saved protocol, else the first of the configuration's first protocol, else nothing. With
    // port 443 saved and only 80 and 8080 offered, in that order, the preset with 80 is returned.
    std::optional<ConnectionPreset> findSavedPreset(const Config& config) override;
    std::optional<ConnectionPreset> savedProtocol() override;
    void setSavedProtocol(const ConnectionPreset& preset) override;
    // There are two kinds of "none": a default-built preset when the protocol has no group in the
    // file, and nullopt when the stored implementation is unknown. An id missing from the protocol
    // table throws.
    std::optional<ConnectionPreset> connectionPreset(int protocolId) override;
    // The three values go through one opened store and reach the file when it closes.
    void setConnectionPreset(int protocolId, const ConnectionPreset& preset) override;
    bool hasCurrentLocationCode() override;
    std::string currentLocationCode() override;
    void setCurrentLocationCode(const std::string& code) override;
    void removeCurrentLocationCode() override;
    bool currentLocationChosen() override;
    void setCurrentLocationChosen(bool chosen) override;
    // Entries are joined with ";", so none may contain one. Empty entries vanish on reading: "a",
    // "", "b" is stored as "a;;b" and comes back as "a", "b". A list that joins to nothing leaves
    // the stored value unchanged.
    void setDefaultScreenPosition(const std::vector<std::string>& list) override;
    std::vector<std::string> defaultScreenPosition() override;
    // The domain decides: without a stored one the result is empty even if a list exists. A domain
    // that does not decrypt comes back empty beside the list.
    std::pair<std::string, std::vector<std::string>> primaryScreenPosition() override;
    // The domain is written in every case, the list only when it is not empty; otherwise the list
    // stored earlier stays beside the new domain.
    void setPrimaryScreenPosition(const std::string& domain, const std::vector<std::string>& list) override;
    bool autoLoad() override;
    void setAutoLoad(bool value) override;
    bool autoConnect() override;
    void setAutoConnect(bool value) override;
    bool localNetworkAllowed() override;
    void setLocalNetworkAllowed(bool value) override;
    bool killSwitch() override;
    void setKillSwitch(bool value) override;
    bool ruRouteSplit() override;
    void setRuRouteSplit(bool value) override;
    bool cnRouteSplit() override;
    void setCnRouteSplit(bool value) override;
    bool showRouteSplitTooltipFirstTime() override;
    void setShowRouteSplitTooltipFirstTime(bool value) override;
    std::uint64_t downloadedGeoRuTs() override;
    void setDownloadedGeoRuTs(std::uint64_t value) override;
    std::uint64_t downloadedGeoCnTs() override;
    void setDownloadedGeoCnTs(std::uint64_t value) override;
    bool splitRuServerAllowed() override;
    void setSplitRuServerAllowed(bool value) override;
    bool splitCnServerAllowed() override;
    void setSplitCnServerAllowed(bool value) override;
    bool hasThemeIndex() override;
    int themeIndex() override;
    void setThemeIndex(int value) override;
    bool lockDown() override;
    void setLockDown(bool value) override;
    bool silentLaunch() override;
    void setSilentLaunch(bool value) override;
    bool isDefaultScale() override;
    void setIsDefaultScale(bool value) override;
    void removeIsDefaultScale() override;
    int scale() override;
    void setScale(int value) override;
    void removeScale() override;
    // The one setter that reports its outcome. Callers can tell a token that could not be
    // protected from one that could not be written.
    TokenStorage setToken(const std::string& token) override;
    bool canProtectToken() override;
    std::string token() override;
    void setLogin(const std::string& login) override;
    std::string login() override;
    std::string language() override;
    std::string languageShort() override;
    void setLanguage(const std::string& locale) override;
    bool devMode() override;
    void setDevMode(bool value) override;
    bool betaTesting() override;
    void setBetaTesting(bool value) override;
    std::string remoteVersion() override;
    void setRemoteVersion(const std::string& version) override;
    void setExcludedApps(const std::vector<std::string>& apps) override;
    std::vector<std::string> excludedApps() override;
    void setAllowedApps(const std::vector<std::string>& apps) override;
    std::vector<std::string> allowedApps() override;
    void setUserExcludedApps(const std::vector<std::string>& apps) override;
    std::vector<std::string> userExcludedApps() override;
    void setUserAllowedApps(const std::vector<std::string>& apps) override;
    std::vector<std::string> userAllowedApps() override;
    int splitTunnelMode() override;
    void setSplitTunnelMode(int mode) override;
    bool adsBlocked() override;
    void setAdsBlocked(bool value) override;
    bool trackersBlocked() override;
    void setTrackersBlocked(bool value) override;
    bool malwareBlocked() override;
    void setMalwareBlocked(bool value) override;
    std::string appVersion() override;
    void setAppVersion(const std::string& version) override;
    std::string deviceCode() override;
    void setDeviceCode(const std::string& code) override;
};

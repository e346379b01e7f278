/*
 * Reads and writes take two paths that meet when a store closes. Getters for INI keys ask the
 * shared held values, while setters open a fresh store through ini(), and its deleter writes what
 * is pending, tightens the file's rights and drops the held values, so the next read goes to the
 * file. The constructor has to run before the first write, because it supplies the factory that
 * ini() calls. The interface scale is kept in both the registry and the INI file with the registry
 * winning, the device code in the registry alone. The token is encrypted for the current user on
 * its way in and opened on its way out.
 */
#include "settings/ProdSettingsRepository.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <mutex>

#include "common/log_secrets.h"
#include "common/safe_ini.h"
#include "records/ProtocolTables.h"
#include "settings/HeldIniValues.h"
#include "settings/IniFiles.h"
#include "settings/ProdSettings.h"
#include "settings/RegistrySettings.h"
#include "winshim/dpapi.h"

namespace ProdSettings {

// Null until a ProdSettingsRepository has been constructed. ini() calls it without a check, so a
// repository must exist before anything is written.
Factory iniSettingsFactory = nullptr;

// Worked out at each call instead of being cached, which is how heldIni() notices a moved folder.
// Qt builds the location from the application and organization names, so these must be set before
// the repository is constructed.
QString iniFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/settings.ini";
}

namespace {

// The store's path as QSettings and the held values may open it (a damaged file repaired first).
const QString kWhat = QStringLiteral("The settings file");

QString openableIni(const QString& path) { return ini_files::openable(path, kWhat); }

std::unique_ptr<QSettings> openIni() {
    return std::make_unique<QSettings>(openableIni(iniFilePath()), QSettings::IniFormat);
}

// The file holds the e-mail, the account's values and the protected token: it and its folder
// are the owner's alone, tightened where they exist. A missing file is not made here (a
// signed-out user has none); the write that makes it is followed by this (see ForgetHeldOnClose).
void keepToOwner(const QString& path) {
    // An existing file is handed to restrictToOwner() and the work ends there; the lines below
    // serve only the case where no file exists yet.
    if (QFileInfo::exists(path)) {
        ini_files::restrictToOwner(path);
        return;
    }
    // Without a file only the folder is tightened, and only if it is already there, so calling
    // this for a user with no settings creates nothing. The execute right stays because a folder
    // cannot be entered without it on systems with Unix permissions.
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The held values of the store at its current path (a test or a second user folder moves it).
std::shared_ptr<HeldIniValues> heldIni() {
    // The mutex guards only the choice of the object, not the reads made through it. Callers get a
    // shared_ptr, so a thread still reading keeps its object alive when another thread replaces it
    // after a path change.
    static std::mutex mutex;
    static std::shared_ptr<HeldIniValues> held;
    const QString path = iniFilePath();
    std::lock_guard<std::mutex> lock(mutex);
    // A changed path gets a new object, so values of the old file are never served for the new
    // one. The loader captures the path by value and stays bound to the file it was made for.
    if (!held || held->path() != path)
        held = std::make_shared<HeldIniValues>(
            path, [path](QByteArray* contents) { return ini_files::readOnce(path, kWhat, contents); });
    return held;
}

}  // namespace

// The order matters. Deleting the QSettings writes pending changes and may create the file, so the
// rights can be tightened only afterwards. Forgetting comes last: done before the delete, another
// thread could read the old contents again and hold them past the write.
void ForgetHeldOnClose::operator()(QSettings* settings) const {
    delete settings;
    keepToOwner(iniFilePath());
    heldIni()->forget();
}

// The fallback stands in for an absent key only. A key stored with empty text returns that empty
// text, even when the caller passed something else.
QVariant heldValue(const QString& key, const QVariant& fallback) {
    const std::optional<QVariant> value = heldIni()->value(key);
    return value ? *value : fallback;
}

bool heldContains(const QString& key) { return heldIni()->contains(key); }

bool heldGroup(const QString& group) { return heldIni()->hasGroup(group); }

}  // namespace ProdSettings

using namespace ProdSettings;

namespace {

// The protected token is stored as this prefix followed by the protected bytes in Base64.
const QString kProtectedTokenPrefix = QStringLiteral("dpapi:");

// A bool comes back from the INI format as text and is converted by Qt's rule: empty text, "0" and
// "false" give false, other text gives true. The default applies only when the key is absent.
bool readBool(const char* key, bool defaultValue) { return readHeld<bool>(key, defaultValue); }

// The status that set() returns is dropped here, so a failed write shows in the log and nowhere
// else. The store closes at the end of the function, and a read that follows sees the new value.
void writeBool(const char* key, bool value) {
    auto s = ini();
    set<bool>(key, value, *s);
}

// An absent key and a stored empty text both give an empty string. Where the difference matters,
// ask heldContains() as hasCurrentLocationCode() does.
std::string readString(const char* key) { return heldValue(key, QString()).toString().toStdString(); }

void writeString(const char* key, const std::string& value) {
    auto s = ini();
    set<QString>(key, QString::fromStdString(value), *s);
}

// Zero stands for an absent key as well as for text that is no unsigned number, such as "abc".
std::uint64_t readU64(const char* key) { return readHeld<quint64>(key, 0); }

void writeU64(const char* key, std::uint64_t value) {
    auto s = ini();
    set<quint64>(key, value, *s);
}

void writeList(const char* key, const std::vector<std::string>& list) {
    QStringList texts;
    for (const auto& t : list) texts << QString::fromStdString(t);
    // The entries go in as a QVariantList because QSettings gives a one-entry QStringList back
    // from an INI file as a plain string, and toList() on a plain string is empty. A list of one
    // app would then be lost on reading.
    QVariantList variants;
    for (const auto& t : texts) variants << QVariant(t);
    auto s = ini();
    set<QVariant>(key, QVariant(variants), *s);
}

std::vector<std::string> readList(const char* key) {
    QVariant v = heldValue(key, QVariant());
    // Takes off one level of wrapping when the value is a QVariant inside a QVariant, so that
    // toList() below works on the list itself. An absent key passes through as an invalid value
    // and ends as an empty vector.
    if (v.userType() == qMetaTypeId<QVariant>()) v = v.value<QVariant>();
    std::vector<std::string> out;
    for (const QVariant& e : v.toList()) out.push_back(e.toString().toStdString());
    return out;
}

}  // namespace

// No store is opened here; the factory is only recorded for later calls of ini(). Constructing a
// second repository repeats the steps with the same factory and path.
ProdSettingsRepository::ProdSettingsRepository() {
    iniSettingsFactory = &ProdSettings::openIni;
    safe_ini::takeOverOwnerlessLock(iniFilePath());
    // Rights left too wide by an earlier run are narrowed at start instead of waiting for the next
    // write.
    keepToOwner(iniFilePath());
}

ProdSettingsRepository::~ProdSettingsRepository() = default;

// Unlike clearAccount(), this drops the device's choices too, while registry values stay. The held
// values must be forgotten after the removal, or reads could go on answering from the deleted
// file.
void ProdSettingsRepository::clear() {
    QFile::remove(iniFilePath());
    heldIni()->forget();
}

namespace {

// The device's choices: what a sign-out keeps. Everything else in the file is the account's or
// its session's (the token, the e-mail, the location, the API domain and its addresses, the
// stamps of the country lists cached with the account's data, the server's route-split
// permissions) or unknown to this build, and goes.
bool isDeviceChoice(const QString& key) {
    // Keys are compared as exact text. A new setting that should survive a sign-out has to be
    // added here, spelled as in its getter and setter, or clearAccount() will remove it.
    static const QSet<QString> kKept{
        QStringLiteral("autoLoad/checked"),
        QStringLiteral("autoConnect/checked"),
        QStringLiteral("localNetworkAllowed/checked"),
        QStringLiteral("killSwitch/checked"),
        QStringLiteral("lockDown"),
        QStringLiteral("ruRouteSplit"),
        QStringLiteral("cnRouteSplit"),
        QStringLiteral("ShowRouteSplitTooltipFirstTime"),
        QStringLiteral("currentThemeIndex"),
        QStringLiteral("silentLaunch/checked"),
        QStringLiteral("IS_DEFAULT_SCALE_KEY"),
        QStringLiteral("SCALE_KEY"),
        QStringLiteral("language/currentLocale"),
        QStringLiteral("devMode"),
        QStringLiteral("betaTesting"),
        QStringLiteral("remoteVersion"),
        QStringLiteral("appVersionKey"),
        QStringLiteral("SavedVPNProtocol"),
        QStringLiteral("stExcludedAppsKey"),
        QStringLiteral("stAllowedAppsKey"),
        QStringLiteral("stUserExcludedAppsKey"),
        QStringLiteral("stUserAllowedAppsKey"),
        QStringLiteral("splitTunnelMode"),
        QStringLiteral("ads/blocked"),
        QStringLiteral("trackers/blocked"),
        QStringLiteral("malvare/blocked"),
    };
    if (kKept.contains(key)) return true;
    // The connection presets: one group per protocol, named by the protocol's identifier text.
    const int slash = key.indexOf(QLatin1Char('/'));
    // For a key such as "X/CurrentPort1" the text before the slash, "X", is looked up among the
    // protocol identifiers, and a hit keeps the key whatever follows the slash. A key without a
    // slash, such as "LoginKey", gives -1 and is not kept.
    return slash > 0 && protocolGuids.right.find(key.left(slash).toStdString()) != protocolGuids.right.end();
}

}  // namespace

void ProdSettingsRepository::clearAccount() {
    auto s = ini();
    // allKeys() returns a separate list, so removing while looping is fine. QSettings::remove()
    // also takes the keys below the given one, so an account key must not share its name with a
    // kept group such as "ads".
    for (const QString& key : s->allKeys())
        if (!isDeviceChoice(key)) s->remove(key);
    // One flush covers all the removals, where the remove() helper would flush after each key. It
    // also brings status() up to date for the check below.
    s->sync();
    if (s->status() != QSettings::NoError)
        qWarning() << "<< ProdSettings::clearAccount - user settings error occured:" << s->status();
}

bool ProdSettingsRepository::hasCurrentLocationCode() { return heldContains("CurrentLocationCode"); }
std::string ProdSettingsRepository::currentLocationCode() { return readString("CurrentLocationCode"); }
void ProdSettingsRepository::setCurrentLocationCode(const std::string& code) {
    writeString("CurrentLocationCode", code);
}
// The flag goes together with the code it belongs to, so currentLocationChosen() is false again
// afterwards. Both removals share one store, and the held values are dropped once, when it closes.
void ProdSettingsRepository::removeCurrentLocationCode() {
    auto s = ini();
    remove("CurrentLocationCode", *s);
    remove("CurrentLocationChosen", *s);
}
bool ProdSettingsRepository::currentLocationChosen() { return readBool("CurrentLocationChosen", false); }
void ProdSettingsRepository::setCurrentLocationChosen(bool chosen) { writeBool("CurrentLocationChosen", chosen); }

bool ProdSettingsRepository::autoLoad() { return readBool("autoLoad/checked", false); }
void ProdSettingsRepository::setAutoLoad(bool v) { writeBool("autoLoad/checked", v); }
bool ProdSettingsRepository::autoConnect() { return readBool("autoConnect/checked", false); }
void ProdSettingsRepository::setAutoConnect(bool v) { writeBool("autoConnect/checked", v); }
bool ProdSettingsRepository::localNetworkAllowed() { return readBool("localNetworkAllowed/checked", false); }
void ProdSettingsRepository::setLocalNetworkAllowed(bool v) { writeBool("localNetworkAllowed/checked", v); }
bool ProdSettingsRepository::killSwitch() { return readBool("killSwitch/checked", false); }
void ProdSettingsRepository::setKillSwitch(bool v) { writeBool("killSwitch/checked", v); }
bool ProdSettingsRepository::ruRouteSplit() { return readBool("ruRouteSplit", false); }
void ProdSettingsRepository::setRuRouteSplit(bool v) { writeBool("ruRouteSplit", v); }
bool ProdSettingsRepository::cnRouteSplit() { return readBool("cnRouteSplit", false); }
void ProdSettingsRepository::setCnRouteSplit(bool v) { writeBool("cnRouteSplit", v); }
bool ProdSettingsRepository::showRouteSplitTooltipFirstTime() {
    // Absent counts as true here, while the other readBool() callers pass false. The value stays
    // true until the setter stores false.
    return readBool("ShowRouteSplitTooltipFirstTime", true);
}
void ProdSettingsRepository::setShowRouteSplitTooltipFirstTime(bool v) {
    writeBool("ShowRouteSplitTooltipFirstTime", v);
}
std::uint64_t ProdSettingsRepository::downloadedGeoRuTs() { return readU64("downloadedGeoRuTs"); }
void ProdSettingsRepository::setDownloadedGeoRuTs(std::uint64_t v) { writeU64("downloadedGeoRuTs", v); }
std::uint64_t ProdSettingsRepository::downloadedGeoCnTs() { return readU64("downloadedGeoCnTs"); }
void ProdSettingsRepository::setDownloadedGeoCnTs(std::uint64_t v) { writeU64("downloadedGeoCnTs", v); }
// This permission is not among the kept keys but "ruRouteSplit" is. After clearAccount() the
// user's choice is still there while the permission reads false until it is set again; the Cn pair
// behaves alike.
bool ProdSettingsRepository::splitRuServerAllowed() { return readBool("splitRuServerAllowed", false); }
void ProdSettingsRepository::setSplitRuServerAllowed(bool v) { writeBool("splitRuServerAllowed", v); }
bool ProdSettingsRepository::splitCnServerAllowed() { return readBool("splitCnServerAllowed", false); }
void ProdSettingsRepository::setSplitCnServerAllowed(bool v) { writeBool("splitCnServerAllowed", v); }

// themeIndex() gives 0 both for a stored 0 and for an absent key; this call tells the two apart.
bool ProdSettingsRepository::hasThemeIndex() { return heldContains("currentThemeIndex"); }
int ProdSettingsRepository::themeIndex() { return readHeld<int>("currentThemeIndex", 0); }
void ProdSettingsRepository::setThemeIndex(int v) {
    auto s = ini();
    set<int>("currentThemeIndex", v, *s);
}

bool ProdSettingsRepository::lockDown() { return readBool("lockDown", false); }
void ProdSettingsRepository::setLockDown(bool v) { writeBool("lockDown", v); }
bool ProdSettingsRepository::silentLaunch() { return readBool("silentLaunch/checked", false); }
void ProdSettingsRepository::setSilentLaunch(bool v) { writeBool("silentLaunch/checked", v); }

// The scale keys live in the registry; an INI value from older builds is taken over once.
bool ProdSettingsRepository::isDefaultScale() {
    auto reg = RegistrySettings::openUserScope();
    if (reg->contains("IS_DEFAULT_SCALE_KEY")) return read<bool>(*reg, "IS_DEFAULT_SCALE_KEY", false);
    if (heldContains("IS_DEFAULT_SCALE_KEY")) {
        const bool v = readHeld<bool>("IS_DEFAULT_SCALE_KEY", false);
        // Once copied, the registry answers the next call and the INI value is no longer
        // consulted. The INI copy itself is left in place.
        set<bool>("IS_DEFAULT_SCALE_KEY", v, *reg);
        return v;
    }
    return false;
}

// Both stores get the same value. The inner block closes the INI store, and so drops its held
// values, before the registry is opened.
void ProdSettingsRepository::setIsDefaultScale(bool v) {
    {
        auto s = ini();
        set<bool>("IS_DEFAULT_SCALE_KEY", v, *s);
    }
    auto reg = RegistrySettings::openUserScope();
    set<bool>("IS_DEFAULT_SCALE_KEY", v, *reg);
}

// Both copies must go. If the INI one stayed, the next isDefaultScale() would miss in the
// registry, find the old value in the file and copy it back.
void ProdSettingsRepository::removeIsDefaultScale() {
    {
        auto s = ini();
        remove("IS_DEFAULT_SCALE_KEY", *s);
    }
    auto reg = RegistrySettings::openUserScope();
    remove("IS_DEFAULT_SCALE_KEY", *reg);
}

// With 125 in the INI file and nothing in the registry, the first call copies 125 to the registry
// and returns it. 80 is returned only when neither store has the key; a stored text that is no
// number reads as 0.
int ProdSettingsRepository::scale() {
    auto reg = RegistrySettings::openUserScope();
    if (reg->contains("SCALE_KEY")) return read<int>(*reg, "SCALE_KEY", 80);
    if (heldContains("SCALE_KEY")) {
        const int v = readHeld<int>("SCALE_KEY", 80);
        set<int>("SCALE_KEY", v, *reg);
        return v;
    }
    return 80;
}

void ProdSettingsRepository::setScale(int v) {
    {
        auto s = ini();
        set<int>("SCALE_KEY", v, *s);
    }
    auto reg = RegistrySettings::openUserScope();
    set<int>("SCALE_KEY", v, *reg);
}

// Removing from both stores is what brings scale() back to 80; a leftover INI value would be taken
// over again.
void ProdSettingsRepository::removeScale() {
    {
        auto s = ini();
        remove("SCALE_KEY", *s);
    }
    auto reg = RegistrySettings::openUserScope();
    remove("SCALE_KEY", *reg);
}

// The session token is kept protected for the current user. A token that cannot be protected
// is not written at all: it never reaches the file in the clear.
ISettingsRepository::TokenStorage ProdSettingsRepository::setToken(const std::string& token) {
    // Registered ahead of the first step that can fail and log, so the token is already known to
    // the log code by then.
    log_secrets::registerSecret(token);
    QString stored;
    // An empty token skips the protection and is stored as empty text without the prefix, which
    // token() reads back as no token.
    if (!token.empty()) {
        // The blob only borrows the string's memory. The cast is needed because pbData is not
        // const; CryptProtectData does not change its input.
        DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
        DATA_BLOB out{0, nullptr};
        if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            qWarning() << "<< ProdSettings::setToken - the token could not be protected and was not stored";
            // Leaving here touches no store, so a token saved earlier is still in the file.
            return TokenStorage::NotProtected;
        }
        // Base64 makes four characters of every three bytes begun: 230 protected bytes become 308
        // characters, 314 with the prefix.
        stored = kProtectedTokenPrefix +
                 QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out.pbData), int(out.cbData)).toBase64());
        // The system allocated this buffer and the caller must release it with LocalFree, after
        // the bytes have been copied into the text.
        LocalFree(out.pbData);
    }
    auto s = ini();
    return set<QString>("TokenKey", stored, *s) == QSettings::NoError ? TokenStorage::Stored : TokenStorage::NotWritten;
}

// A trial with the same flags as setToken(), so the answer is known before there is a token to
// store. Nothing is written, and the result holds only for the moment of the call.
bool ProdSettingsRepository::canProtectToken() {
    char sample[] = "sample";
    DATA_BLOB in{static_cast<DWORD>(sizeof sample), reinterpret_cast<BYTE*>(sample)};
    DATA_BLOB out{0, nullptr};
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    LocalFree(out.pbData);
    return true;
}

std::string ProdSettingsRepository::token() {
    const QString stored = heldValue("TokenKey", QString()).toString();
    // Text without the prefix is returned as it stands, which covers the empty text of an absent
    // token.
    if (!stored.startsWith(kProtectedTokenPrefix)) {
        log_secrets::registerSecret(stored.toStdString());
        return stored.toStdString();
    }
    QByteArray bytes = QByteArray::fromBase64(stored.mid(kProtectedTokenPrefix.size()).toLatin1());
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{0, nullptr};
    // Fails, for example, when the file was copied from another user's account. The caller gets an
    // empty string, the same as for no token, and the stored text is left alone.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        qWarning() << "<< ProdSettings::token - the stored token cannot be opened by this user";
        return std::string();
    }
    // The length is passed explicitly because the decrypted bytes carry no terminating zero.
    std::string token(reinterpret_cast<const char*>(out.pbData), out.cbData);
    log_secrets::registerSecret(token);
    // Wipes the system's plain copy, which has to happen before the buffer is freed. The returned
    // string is a copy of its own.
    std::fill(out.pbData, out.pbData + out.cbData, BYTE{0});
    LocalFree(out.pbData);
    return token;
}

void ProdSettingsRepository::setLogin(const std::string& login) { writeString("LoginKey", login); }
std::string ProdSettingsRepository::login() { return readString("LoginKey"); }

std::string ProdSettingsRepository::language() {
    QString fallback = kLocaleEnglish;
    const QStringList ui = QLocale::system().uiLanguages();
    // Only the first interface language counts: "ru-RU" first gives Russian, "de-DE" followed by
    // "ru-RU" gives English. The guess is never stored, so it follows the system until
    // setLanguage() is called.
    if (!ui.isEmpty() && QLocale(ui.first()).language() == QLocale::Russian) fallback = kLocaleRussian;
    return heldValue("language/currentLocale", fallback).toString().toStdString();
}

// There are two outcomes only: any locale other than kLocaleEnglish gives the Russian short name.
// A third language needs its own case here.
std::string ProdSettingsRepository::languageShort() {
    return language() == kLocaleEnglish ? kLanguageEnglish : kLanguageRussian;
}

void ProdSettingsRepository::setLanguage(const std::string& locale) { writeString("language/currentLocale", locale); }

bool ProdSettingsRepository::devMode() { return readBool("devMode", false); }
void ProdSettingsRepository::setDevMode(bool v) { writeBool("devMode", v); }
bool ProdSettingsRepository::betaTesting() { return readBool("betaTesting", false); }
void ProdSettingsRepository::setBetaTesting(bool v) { writeBool("betaTesting", v); }
std::string ProdSettingsRepository::remoteVersion() { return readString("remoteVersion"); }
void ProdSettingsRepository::setRemoteVersion(const std::string& v) { writeString("remoteVersion", v); }

void ProdSettingsRepository::setExcludedApps(const std::vector<std::string>& a) { writeList("stExcludedAppsKey", a); }
std::vector<std::string> ProdSettingsRepository::excludedApps() { return readList("stExcludedAppsKey"); }
void ProdSettingsRepository::setAllowedApps(const std::vector<std::string>& a) { writeList("stAllowedAppsKey", a); }
std::vector<std::string> ProdSettingsRepository::allowedApps() { return readList("stAllowedAppsKey"); }
void ProdSettingsRepository::setUserExcludedApps(const std::vector<std::string>& a) {
    writeList("stUserExcludedAppsKey", a);
}
std::vector<std::string> ProdSettingsRepository::userExcludedApps() { return readList("stUserExcludedAppsKey"); }
void ProdSettingsRepository::setUserAllowedApps(const std::vector<std::string>& a) {
    writeList("stUserAllowedAppsKey", a);
}
std::vector<std::string> ProdSettingsRepository::userAllowedApps() { return readList("stUserAllowedAppsKey"); }

// A mode text edited by hand to something unknown reads as mode 0 instead of failing the
// caller, which may be the start of the program.
int ProdSettingsRepository::splitTunnelMode() {
    // An absent key takes the text of mode 0 and so passes the lookup without a warning. The table
    // must contain mode 0, since at(0) is evaluated on each call.
    const std::string text =
        heldValue("splitTunnelMode", QString::fromStdString(splitModeGuids.left.at(0))).toString().toStdString();
    auto it = splitModeGuids.right.find(text);
    if (it == splitModeGuids.right.end()) {
        qWarning() << "<< ProdSettings::splitTunnelMode - unknown stored mode, using mode 0";
        return 0;
    }
    return it->second;
}

void ProdSettingsRepository::setSplitTunnelMode(int mode) {
    // at() throws for a mode the table lacks. Looking it up before the store is opened leaves the
    // stored mode as it was.
    const QString text = QString::fromStdString(splitModeGuids.left.at(mode));
    auto s = ini();
    set<QString>("splitTunnelMode", text, *s);
}

bool ProdSettingsRepository::adsBlocked() { return readBool("ads/blocked", false); }
void ProdSettingsRepository::setAdsBlocked(bool v) { writeBool("ads/blocked", v); }
bool ProdSettingsRepository::trackersBlocked() { return readBool("trackers/blocked", false); }
void ProdSettingsRepository::setTrackersBlocked(bool v) { writeBool("trackers/blocked", v); }
// The spelling of this key is what existing files contain. Getter, setter and isDeviceChoice()
// must agree on it, or the stored choice would read as false or go at sign-out.
bool ProdSettingsRepository::malwareBlocked() { return readBool("malvare/blocked", false); }
void ProdSettingsRepository::setMalwareBlocked(bool v) { writeBool("malvare/blocked", v); }
std::string ProdSettingsRepository::appVersion() { return readString("appVersionKey"); }
void ProdSettingsRepository::setAppVersion(const std::string& v) { writeString("appVersionKey", v); }

// Read straight from the registry without held values. Neither clear() nor clearAccount() touches
// it, so the code outlives a sign-out.
std::string ProdSettingsRepository::deviceCode() {
    auto reg = RegistrySettings::openUserScope();
    return readText(*reg, "deviceCode", QString());
}

void ProdSettingsRepository::setDeviceCode(const std::string& code) {
    auto reg = RegistrySettings::openUserScope();
    set<QString>("deviceCode", QString::fromStdString(code), *reg);
}

// The settings repository against the real INI file and the registry store, each read back
// without Qt (crudini, and the registry's own test control).

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSysInfo>
#include <array>
#include <cstdio>
#include <memory>
#include <thread>

#include "CoreTestEnvironment.h"
#include "common/log_secrets.h"
#include "settings/ProdSettingsRepository.h"
#include "settings/RegistrySettings.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/dpapi.h"

namespace {

const std::wstring kAppKey = L"Software\\TalvexVPN\\Talvex VPN";

std::string shell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 256> buf{};
    while (pipe && fgets(buf.data(), int(buf.size()), pipe.get())) out += buf.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string iniGet(const std::string& section, const std::string& key) {
    return shell("crudini --get '" + ProdSettings::iniFilePath().toStdString() + "' '" + section + "' '" + key +
                 "' 2>/dev/null");
}

void iniSet(const std::string& section, const std::string& key, const std::string& value) {
    shell("crudini --set '" + ProdSettings::iniFilePath().toStdString() + "' '" + section + "' '" + key + "' '" +
          value + "'");
}

class SettingsRepository : public ::testing::Test {
 protected:
    void SetUp() override { coretest::resetState(); }
    ProdSettingsRepository repo;
};

TEST_F(SettingsRepository, AbsentKeysGiveTheirDefaults) {
    EXPECT_FALSE(QFile::exists(ProdSettings::iniFilePath())) << "constructing must not create the file";
    EXPECT_FALSE(repo.autoLoad());
    EXPECT_FALSE(repo.autoConnect());
    EXPECT_FALSE(repo.killSwitch());
    EXPECT_TRUE(repo.showRouteSplitTooltipFirstTime());
    EXPECT_EQ(repo.downloadedGeoRuTs(), 0u);
    EXPECT_FALSE(repo.hasThemeIndex());
    EXPECT_EQ(repo.themeIndex(), 0);
    EXPECT_EQ(repo.scale(), 80);
    EXPECT_FALSE(repo.isDefaultScale());
    EXPECT_EQ(repo.splitTunnelMode(), 0);
    EXPECT_FALSE(repo.hasCurrentLocationCode());
    EXPECT_EQ(repo.currentLocationCode(), "");
    EXPECT_EQ(repo.token(), "");
    EXPECT_EQ(repo.deviceCode(), "");
    EXPECT_TRUE(repo.excludedApps().empty());
    EXPECT_FALSE(repo.savedProtocol().has_value());
    EXPECT_FALSE(QFile::exists(ProdSettings::iniFilePath()));
}

TEST_F(SettingsRepository, ValuesLandInTheIniFileUnderTheirKeys) {
    repo.setAutoLoad(true);
    repo.setKillSwitch(true);
    repo.setDownloadedGeoCnTs(18446744073709551615ull);
    repo.setThemeIndex(2);
    repo.setCurrentLocationCode("de");
    repo.setLanguage("de_DE");
    repo.setMalwareBlocked(true);
    repo.setSplitTunnelMode(2);
    repo.setUserAllowedApps({"C:/Apps/one.exe", "C:/Apps/two, with comma.exe"});

    EXPECT_EQ(iniGet("autoLoad", "checked"), "true");
    EXPECT_EQ(iniGet("killSwitch", "checked"), "true");
    EXPECT_EQ(iniGet("General", "downloadedGeoCnTs"), "18446744073709551615");
    EXPECT_EQ(iniGet("General", "currentThemeIndex"), "2");
    EXPECT_EQ(iniGet("General", "CurrentLocationCode"), "de");
    EXPECT_EQ(iniGet("language", "currentLocale"), "de_DE");
    EXPECT_EQ(iniGet("malvare", "blocked"), "true");
    EXPECT_EQ(iniGet("General", "splitTunnelMode"), "78238966-1f94-40e1-8550-57deec1ec823");

    // And back through the repository.
    EXPECT_TRUE(repo.autoLoad());
    EXPECT_EQ(repo.downloadedGeoCnTs(), 18446744073709551615ull);
    EXPECT_EQ(repo.themeIndex(), 2);
    EXPECT_TRUE(repo.hasThemeIndex());
    EXPECT_EQ(repo.splitTunnelMode(), 2);
    EXPECT_EQ(repo.userAllowedApps(), (std::vector<std::string>{"C:/Apps/one.exe", "C:/Apps/two, with comma.exe"}));
    repo.removeCurrentLocationCode();
    EXPECT_FALSE(repo.hasCurrentLocationCode());
}

// Reads are answered from memory while the file is unchanged on disk: what another program
// changes in the file, and each of the program's own writes however soon it follows the last
// (the file may then look unchanged to the file system), are read back.
TEST_F(SettingsRepository, HeldValuesFollowChangesByOthersAndByTheProgram) {
    repo.setThemeIndex(1);
    repo.setKillSwitch(false);
    repo.setLogin("a@tkx.test");
    ASSERT_EQ(repo.themeIndex(), 1);
    ASSERT_FALSE(repo.killSwitch());
    ASSERT_EQ(repo.login(), "a@tkx.test");

    iniSet("General", "currentThemeIndex", "2");
    iniSet("killSwitch", "checked", "true");
    iniSet("General", "LoginKey", "b@tkx.test");
    EXPECT_EQ(repo.themeIndex(), 2);
    EXPECT_TRUE(repo.killSwitch());
    EXPECT_EQ(repo.login(), "b@tkx.test");
    shell("crudini --del '" + ProdSettings::iniFilePath().toStdString() + "' General currentThemeIndex");
    EXPECT_FALSE(repo.hasThemeIndex());
    EXPECT_EQ(repo.themeIndex(), 0);

    for (int i = 0; i < 40; ++i) {
        repo.setThemeIndex(1 + i % 2);
        ASSERT_EQ(repo.themeIndex(), 1 + i % 2) << "write " << i;
        repo.setKillSwitch(i % 2 == 0);
        ASSERT_EQ(repo.killSwitch(), i % 2 == 0) << "write " << i;
    }
    repo.clear();
    EXPECT_FALSE(repo.hasThemeIndex());
    EXPECT_EQ(repo.login(), "");
}

// Whether anything read the file's bytes since the last call: inotify's access events on the
// file's folder (a write replaces the file), which a look at the file's metadata does not raise.
class ReadWatch {
 public:
    explicit ReadWatch(const QString& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(QFileInfo(path).fileName().toStdString()) {
        ::inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_ACCESS);
    }
    ~ReadWatch() { ::close(fd_); }
    bool read() {
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) any = true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return any;
    }

 private:
    int fd_;
    std::string name_;
};

// Every read the program makes over and over (the session for each web request, the presets and
// the location of an attempt, the API addresses, the choices) is answered from the values held
// since the file was last read: none reads the file again while it is unchanged, and a write, the
// program's or another's, is read back once.
TEST_F(SettingsRepository, ReadsOfAnUnchangedFileLeaveItUnread) {
    repo.setToken("tok-read-once");
    repo.setLogin("user@tkx.test");
    repo.setKillSwitch(true);
    repo.setSavedProtocol(ConnectionPreset{3, 3, 443, "udp", ""});
    repo.setCurrentLocationCode("de");
    repo.setPrimaryScreenPosition("api.tkx.test", {"127.0.0.1", "::1"});
    repo.setDefaultScreenPosition({"127.0.0.2"});
    repo.setSplitTunnelMode(2);
    repo.setUserAllowedApps({"C:/Apps/one.exe"});
    const auto readEverything = [this] {
        EXPECT_EQ(repo.token(), "tok-read-once");
        EXPECT_EQ(repo.login(), "user@tkx.test");
        EXPECT_TRUE(repo.killSwitch());
        const auto saved = repo.savedProtocol();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->port, 443);
        EXPECT_EQ(saved->transport, "udp");
        EXPECT_EQ(repo.connectionPreset(3)->implementationId, 3);
        EXPECT_EQ(repo.connectionPreset(2), ConnectionPreset{}) << "no group stored for it";
        EXPECT_EQ(repo.currentLocationCode(), "de");
        EXPECT_EQ(repo.primaryScreenPosition(),
                  (std::pair<std::string, std::vector<std::string>>{"api.tkx.test", {"127.0.0.1", "::1"}}));
        EXPECT_EQ(repo.defaultScreenPosition(), std::vector<std::string>{"127.0.0.2"});
        EXPECT_EQ(repo.splitTunnelMode(), 2);
        EXPECT_EQ(repo.userAllowedApps(), std::vector<std::string>{"C:/Apps/one.exe"});
        EXPECT_EQ(repo.scale(), 80);
        EXPECT_FALSE(repo.isDefaultScale());
    };
    readEverything();
    ReadWatch watch(ProdSettings::iniFilePath());
    for (int i = 0; i < 3; ++i) readEverything();
    EXPECT_FALSE(watch.read()) << "an unchanged file was read again";

    repo.setLanguage("ru_RU");
    watch.read();  // the write's own reading of the file
    EXPECT_EQ(repo.language(), "ru_RU");
    EXPECT_TRUE(watch.read()) << "the program's write is read back";
    readEverything();
    EXPECT_FALSE(watch.read());

    iniSet("General", "CurrentLocationCode", "nl");
    watch.read();
    EXPECT_EQ(repo.currentLocationCode(), "nl");
    EXPECT_TRUE(watch.read()) << "another program's write is read back";
    EXPECT_EQ(repo.token(), "tok-read-once");
    EXPECT_FALSE(watch.read());
}

TEST_F(SettingsRepository, HandEditedValuesThatDoNotConvertReadAsZeroAndUnknownModeAsDefault) {
    repo.setAutoLoad(false);  // creates the file
    iniSet("General", "SCALE_KEY", "large");
    EXPECT_EQ(repo.scale(), 0);
    iniSet("General", "splitTunnelMode", "not-a-known-mode");
    EXPECT_EQ(repo.splitTunnelMode(), 0);
    EXPECT_TRUE(coretest::takeWarnings().join("\n").contains("splitTunnelMode"));
    EXPECT_THROW(repo.setSplitTunnelMode(7), std::out_of_range);
    EXPECT_EQ(iniGet("General", "splitTunnelMode"), "not-a-known-mode") << "an unknown mode must not be written";
}

TEST_F(SettingsRepository, ScaleLivesInTheRegistryAndIsTakenOverFromTheIniFile) {
    repo.setAutoLoad(false);
    iniSet("General", "SCALE_KEY", "125");
    iniSet("General", "IS_DEFAULT_SCALE_KEY", "true");
    EXPECT_EQ(repo.scale(), 125);
    EXPECT_TRUE(repo.isDefaultScale());
    auto scale = winshim::testing::registryValue(HKEY_CURRENT_USER, kAppKey, L"SCALE_KEY");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->type, REG_DWORD);
    EXPECT_EQ(scale->number, 125u);
    EXPECT_EQ(iniGet("General", "SCALE_KEY"), "125") << "the INI entry stays in place";

    // The registry wins over the INI file, also when changed behind the settings' back.
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, kAppKey, L"SCALE_KEY", winshim::registry::Value::dword(90));
    EXPECT_EQ(repo.scale(), 90);
    // A change of the same size right after is seen too (Qt compares only size and time).
    winshim::testing::setRegistryValue(HKEY_CURRENT_USER, kAppKey, L"SCALE_KEY", winshim::registry::Value::dword(91));
    EXPECT_EQ(repo.scale(), 91);

    repo.removeScale();
    EXPECT_FALSE(winshim::testing::registryValue(HKEY_CURRENT_USER, kAppKey, L"SCALE_KEY"));
    EXPECT_EQ(iniGet("General", "SCALE_KEY"), "");
    EXPECT_EQ(repo.scale(), 80);

    repo.setScale(110);
    EXPECT_EQ(iniGet("General", "SCALE_KEY"), "110");
    EXPECT_EQ(winshim::testing::registryValue(HKEY_CURRENT_USER, kAppKey, L"SCALE_KEY")->number, 110u);
}

TEST_F(SettingsRepository, ClearDeletesTheIniFileButKeepsTheRegistryValues) {
    repo.setKillSwitch(true);
    repo.setScale(100);
    repo.setIsDefaultScale(true);
    repo.setDeviceCode("abc123xyz0");
    EXPECT_EQ(winshim::testing::registryValue(HKEY_CURRENT_USER, kAppKey, L"deviceCode")->text, L"abc123xyz0");
    repo.clear();
    EXPECT_FALSE(QFile::exists(ProdSettings::iniFilePath()));
    EXPECT_FALSE(repo.killSwitch());
    EXPECT_EQ(repo.scale(), 100);
    EXPECT_TRUE(repo.isDefaultScale());
    EXPECT_EQ(repo.deviceCode(), "abc123xyz0");
}

// The file holds the e-mail, the account's values and the protected token: it and its folder
// are the owner's alone, from the write that makes the file on, and tightened where an older
// version left them open to others. A read makes no file.
TEST_F(SettingsRepository, TheFileAndItsFolderAreTheOwnersAlone) {
    const QString path = ProdSettings::iniFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    const auto mode = [](const QString& p) {
        struct stat st {};
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    repo.setLogin("user@tkx.test");
    EXPECT_EQ(mode(path), 0600u) << "made by a write";
    EXPECT_EQ(mode(folder), 0700u);

    ::chmod(QFile::encodeName(path).constData(), 0644);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ProdSettingsRepository again;
    EXPECT_EQ(mode(path), 0600u) << "tightened at the start";
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(again.login(), "user@tkx.test");
    ::chmod(QFile::encodeName(path).constData(), 0644);
    again.setKillSwitch(true);
    EXPECT_EQ(mode(path), 0600u) << "tightened by a write";

    again.clear();
    EXPECT_FALSE(again.killSwitch());
    EXPECT_EQ(again.login(), "");
    EXPECT_FALSE(QFile::exists(path)) << "a read makes no file";
}

TEST_F(SettingsRepository, RegistrySettingsNeverWriteAStrayFileNamedAfterTheKey) {
    repo.setDeviceCode("code");
    const QString cwdStray = QDir::currentPath() + "/HKEY_CURRENT_USER";
    EXPECT_FALSE(QFile::exists(cwdStray));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(coretest::root()) + "/config/TalvexVPN/Talvex VPN.conf"));
    auto settings = RegistrySettings::open("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    settings->setValue("Talvex VPN", "C:\\Program Files\\Talvex VPN\\TalvexVPN.exe");
    settings->sync();
    EXPECT_EQ(settings->status(), QSettings::NoError);
    auto run = winshim::testing::registryValue(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                               L"Talvex VPN");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text, L"C:\\Program Files\\Talvex VPN\\TalvexVPN.exe");
    settings->remove("Talvex VPN");
    settings->sync();
    EXPECT_FALSE(winshim::testing::registryValue(HKEY_CURRENT_USER,
                                                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Talvex VPN"));
}

// The mirror file Qt reads is a file of the user's like the store: one with numbers out of
// range or nested past any registry tree fails to read as a format error, and the registry
// keeps what it holds.
TEST_F(SettingsRepository, DamagedRegistryMirrorsFailToReadAndLoseNothing) {
    const QString path = "HKEY_CURRENT_USER\\Software\\TalvexVPN\\Mirror";
    std::string deep = R"({"values":{},"keys":{"k":)";
    for (int i = 0; i < 100000; ++i) deep += R"({"values":{},"keys":{"k":)";
    deep += R"({"values":{},"keys":{}})";
    for (int i = 0; i < 100000; ++i) deep += "}}";
    deep += "}}";
    const std::string damaged[] = {
        R"({"values":{"n":{"type":4,"data":1e+30}},"keys":{}})",
        R"({"values":{"n":{"type":1e+30,"data":1}},"keys":{}})",
        R"({"values":{"n":{"type":11,"data":-1}},"keys":{}})",
        deep,
    };
    for (const auto& text : damaged) {
        auto settings = RegistrySettings::open(path);
        settings->setValue("kept", 5);
        settings->sync();
        ASSERT_EQ(settings->status(), QSettings::NoError);
        const QString mirror = settings->fileName();
        const QDateTime before = QFileInfo(mirror).lastModified();
        QFile file(mirror);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(text));
        file.close();
        // Qt reloads a mirror whose time or size changed.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(before.addSecs(5), QFileDevice::FileModificationTime));
        file.close();
        settings->sync();
        EXPECT_EQ(settings->status(), QSettings::FormatError) << text.substr(0, 60);
        auto kept = winshim::testing::registryValue(HKEY_CURRENT_USER, L"Software\\TalvexVPN\\Mirror", L"kept");
        ASSERT_TRUE(kept) << text.substr(0, 60);
        EXPECT_EQ(kept->number, 5u);
    }
}

TEST_F(SettingsRepository, TokenIsStoredProtectedAndClearTextTokensStayReadable) {
    const std::string token = "tok-3f9a-very-secret";
    repo.setToken(token);
    const std::string stored = iniGet("General", "TokenKey");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(token), std::string::npos) << "the token must not be in the file in the clear";
    EXPECT_EQ(repo.token(), token);
    // Each read registers the token for the log: the log's matcher is not made again for it.
    const std::uint64_t builds = log_secrets::matcherBuildsForTesting();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(repo.token(), token);
    EXPECT_EQ(log_secrets::matcherBuildsForTesting(), builds);

    iniSet("General", "TokenKey", "plain-old-token");
    EXPECT_EQ(repo.token(), "plain-old-token");

    // Another user's protected token cannot be opened: it reads as no token, not as garbage.
    repo.setToken(token);
    winshim::testing::setCurrentUserSid(L"S-1-5-21-9-9-9-2002");
    EXPECT_EQ(repo.token(), "");
    winshim::testing::setCurrentUserSid(L"S-1-5-21-1111111111-2222222222-3333333333-1001");
    EXPECT_EQ(repo.token(), token);
}

// A value whose count asks Qt's reader for gigabytes: reading it used to end the program.
const QByteArray kDamagedIni("[General]\nzzz=@Variant(\\0\\0\\0\\t^\\0\\0)\n");

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Dates the file an hour back, as a file left by a run that ended a while ago.
void ageFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

// One value whose count asks Qt's reader for gigabytes costs only itself: the session, the
// e-mail and every choice read as before; the original is kept aside, and one warning names the
// value dropped.
TEST_F(SettingsRepository, ADamagedValueCostsOnlyItself) {
    repo.setToken("tok-kept-through-the-damage");
    repo.setLogin("user@tkx.test");
    repo.setKillSwitch(true);
    repo.setLanguage("ru_RU");
    repo.setThemeIndex(2);
    repo.setUserAllowedApps({"C:/Apps/one.exe", "C:/Apps/two.exe"});
    QFile file(ProdSettings::iniFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray damaged = file.readAll();
    file.close();
    ASSERT_TRUE(damaged.contains("[General]\n"));
    damaged.replace("[General]\n", "[General]\nzzz=@Variant(\\0\\0\\0\\t^\\0\\0)\n");
    damaged += "[language]\nextra=@Variant(\\0\\0\\0\\x1c\\x10\\0\\0\\0)\n";
    writeFile(ProdSettings::iniFilePath(), damaged);
    coretest::takeWarnings();

    ProdSettingsRepository started;
    EXPECT_EQ(started.token(), "tok-kept-through-the-damage");
    EXPECT_EQ(started.login(), "user@tkx.test");
    EXPECT_TRUE(started.killSwitch());
    EXPECT_EQ(started.language(), "ru_RU");
    EXPECT_EQ(started.themeIndex(), 2);
    EXPECT_EQ(started.userAllowedApps(), (std::vector<std::string>{"C:/Apps/one.exe", "C:/Apps/two.exe"}));
    EXPECT_EQ(iniGet("General", "zzz"), "");
    started.setAutoConnect(true);
    EXPECT_TRUE(started.autoConnect());

    const QStringList kept = QDir(coretest::appDataDir()).entryList({"settings.ini.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(coretest::appDataDir() + "/" + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), damaged);
    const QStringList warnings = coretest::takeWarnings().filter("is damaged");
    ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
    EXPECT_TRUE(warnings[0].startsWith("The settings file " + ProdSettings::iniFilePath() + " is damaged (line 2: "))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(R"(dropped the values of "zzz", "language/extra" and kept every other value)"))
        << warnings[0].toStdString();
}

// A sign-out leaves the next user of this computer its choices, and nothing of the account.
TEST_F(SettingsRepository, ClearingTheAccountKeepsTheDevicesChoices) {
    // The account's and its session's.
    repo.setToken("tok-of-the-account");
    repo.setLogin("user@tkx.test");
    repo.setCurrentLocationCode("nl");
    repo.setCurrentLocationChosen(true);
    repo.setPrimaryScreenPosition("api.tkx.test", {"127.0.0.7"});
    repo.setDefaultScreenPosition({"127.0.0.8"});
    repo.setDownloadedGeoRuTs(5);
    repo.setDownloadedGeoCnTs(6);
    repo.setSplitRuServerAllowed(true);
    repo.setSplitCnServerAllowed(true);
    iniSet("General", "keyOfAnotherBuild", "x");
    // The device's.
    const ConnectionPreset tls{4, 4, 443, "tcp", ""};
    repo.setKillSwitch(true);
    repo.setLockDown(true);
    repo.setLanguage("ru_RU");
    repo.setThemeIndex(2);
    repo.setScale(150);
    repo.setAutoLoad(true);
    repo.setAutoConnect(true);
    repo.setSilentLaunch(true);
    repo.setLocalNetworkAllowed(true);
    repo.setRuRouteSplit(true);
    repo.setCnRouteSplit(true);
    repo.setShowRouteSplitTooltipFirstTime(false);
    repo.setDevMode(true);
    repo.setBetaTesting(true);
    repo.setRemoteVersion("4.1.25");
    repo.setAppVersion("4.1.24");
    repo.setSavedProtocol(tls);
    repo.setExcludedApps({"C:/Apps/a.exe"});
    repo.setAllowedApps({"C:/Apps/b.exe"});
    repo.setUserExcludedApps({"C:/Apps/c.exe"});
    repo.setUserAllowedApps({"C:/Apps/d.exe"});
    repo.setSplitTunnelMode(2);
    repo.setAdsBlocked(true);
    repo.setTrackersBlocked(true);
    repo.setMalwareBlocked(true);
    repo.setDeviceCode("abc123xyz0");

    repo.clearAccount();
    ProdSettingsRepository next;
    EXPECT_EQ(next.token(), "");
    EXPECT_EQ(next.login(), "");
    EXPECT_FALSE(next.hasCurrentLocationCode());
    EXPECT_FALSE(next.currentLocationChosen());
    EXPECT_EQ(next.primaryScreenPosition().first, "");
    EXPECT_TRUE(next.defaultScreenPosition().empty());
    EXPECT_EQ(next.downloadedGeoRuTs(), 0u);
    EXPECT_EQ(next.downloadedGeoCnTs(), 0u);
    EXPECT_FALSE(next.splitRuServerAllowed());
    EXPECT_FALSE(next.splitCnServerAllowed());
    EXPECT_EQ(iniGet("General", "keyOfAnotherBuild"), "");

    EXPECT_TRUE(next.killSwitch());
    EXPECT_TRUE(next.lockDown());
    EXPECT_EQ(next.language(), "ru_RU");
    EXPECT_EQ(next.themeIndex(), 2);
    EXPECT_EQ(next.scale(), 150);
    EXPECT_TRUE(next.autoLoad());
    EXPECT_TRUE(next.autoConnect());
    EXPECT_TRUE(next.silentLaunch());
    EXPECT_TRUE(next.localNetworkAllowed());
    EXPECT_TRUE(next.ruRouteSplit());
    EXPECT_TRUE(next.cnRouteSplit());
    EXPECT_FALSE(next.showRouteSplitTooltipFirstTime());
    EXPECT_TRUE(next.devMode());
    EXPECT_TRUE(next.betaTesting());
    EXPECT_EQ(next.remoteVersion(), "4.1.25");
    EXPECT_EQ(next.appVersion(), "4.1.24");
    ASSERT_TRUE(next.savedProtocol().has_value());
    EXPECT_EQ(next.savedProtocol()->port, 443);
    EXPECT_EQ(next.excludedApps(), std::vector<std::string>{"C:/Apps/a.exe"});
    EXPECT_EQ(next.allowedApps(), std::vector<std::string>{"C:/Apps/b.exe"});
    EXPECT_EQ(next.userExcludedApps(), std::vector<std::string>{"C:/Apps/c.exe"});
    EXPECT_EQ(next.userAllowedApps(), std::vector<std::string>{"C:/Apps/d.exe"});
    EXPECT_EQ(next.splitTunnelMode(), 2);
    EXPECT_TRUE(next.adsBlocked());
    EXPECT_TRUE(next.trackersBlocked());
    EXPECT_TRUE(next.malwareBlocked());
    EXPECT_EQ(next.deviceCode(), "abc123xyz0");
}

// A session token that cannot be protected, or a file that cannot be written, is said so to
// the caller: the sign-in then cannot be kept.
TEST_F(SettingsRepository, ATokenThatCannotBeStoredIsSaidSo) {
    using Storage = ISettingsRepository::TokenStorage;
    EXPECT_TRUE(repo.canProtectToken());
    EXPECT_EQ(repo.setToken("tok-stored"), Storage::Stored);
    winshim::testing::failCall("CryptProtectData", ERROR_ACCESS_DENIED, 2);
    EXPECT_FALSE(repo.canProtectToken());
    EXPECT_EQ(repo.setToken("tok-not-protected"), Storage::NotProtected);
    EXPECT_EQ(repo.token(), "tok-stored");
    EXPECT_TRUE(repo.canProtectToken());

    const QString file = ProdSettings::iniFilePath();
    ASSERT_TRUE(QFile::remove(file));
    QDir().mkpath(file);  // a folder where the file should be
    EXPECT_EQ(repo.setToken("tok-not-written"), Storage::NotWritten);
    coretest::removeUnderRoot(file);
    coretest::takeWarnings();
}

// A kill between creating the lock file and filling it in leaves a lock that names no owner:
// Qt settings waited out its stale time on every write. The repository removes it when it is
// made; a lock that names a running owner stays.
TEST_F(SettingsRepository, ALockThatNamesNoOwnerIsTakenOverAtOnce) {
    const QString lockPath = ProdSettings::iniFilePath() + ".lock";
    for (const QByteArray& left : {QByteArray(), QByteArray("\x01garbage\n")}) {
        SCOPED_TRACE(left.toStdString());
        writeFile(lockPath, left);
        ageFile(lockPath);  // left by a crash a while ago
        ProdSettingsRepository started;
        EXPECT_FALSE(QFile::exists(lockPath)) << "taken over before the first write";
        EXPECT_EQ(coretest::takeWarnings().filter("names no owner").size(), 1);
        started.setCurrentLocationCode("nl");
        EXPECT_EQ(iniGet("General", "CurrentLocationCode"), "nl");
        EXPECT_FALSE(QFile::exists(lockPath));
    }

    QLockFile live(lockPath);
    ASSERT_TRUE(live.tryLock(0));
    {
        ProdSettingsRepository started;
        EXPECT_TRUE(QFile::exists(lockPath)) << "a lock with a running owner stays";
        EXPECT_TRUE(coretest::takeWarnings().filter("names no owner").isEmpty());
    }
    live.unlock();

    // A lock made a moment ago may be another starting instance's, between creating and
    // filling it in: it is looked at again later, and kept once it names its owner.
    writeFile(lockPath, QByteArray());
    // The other writer fills it in while the repository starts, before or after its first look:
    // either way the lock must stay.
    std::thread writer([&lockPath] {
        writeFile(lockPath, QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                                QCoreApplication::applicationName().toUtf8() + "\n" +
                                QSysInfo::machineHostName().toUtf8() + "\n");
    });
    {
        ProdSettingsRepository started;
        writer.join();
        EXPECT_TRUE(QFile::exists(lockPath)) << "a young lock filled in meanwhile stays";
        EXPECT_TRUE(coretest::takeWarnings().filter("names no owner").isEmpty());
    }
    QFile::remove(lockPath);
}

// A key file cut short once locked the user out: every sign-in succeeded at the service and
// then could not be stored. The next store now makes a new key, and the session holds.
TEST_F(SettingsRepository, ATokenIsStoredAgainAfterTheProtectionKeyWasDamaged) {
    repo.setToken("tok-before-the-damage");
    const std::string key = winshim::testing::dataProtectionKeyPath();
    ASSERT_EQ(::truncate(key.c_str(), 5), 0);
    EXPECT_EQ(repo.token(), "") << "what the lost key protected reads as no token";

    repo.setToken("tok-after-the-damage");
    EXPECT_EQ(repo.token(), "tok-after-the-damage");
    EXPECT_EQ(ProdSettingsRepository().token(), "tok-after-the-damage") << "it holds for the next start";
}

TEST_F(SettingsRepository, LanguageShortIsEnglishOnlyForEnUs) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"en_US", "en"}, {"ru_RU", "ru"}, {"de_DE", "ru"}, {"fr_FR", "ru"}, {"en_GB", "ru"}};
    for (const auto& [stored, expected] : cases) {
        repo.setLanguage(stored);
        EXPECT_EQ(repo.languageShort(), expected) << stored;
    }
}

TEST_F(SettingsRepository, FailedWritesAreLoggedNotThrown) {
    QDir().mkpath(ProdSettings::iniFilePath());  // a folder where the file should be
    EXPECT_NO_THROW(repo.setAutoConnect(true));
    const QString log = coretest::takeWarnings().join("\n");
    EXPECT_TRUE(log.contains("<< ProdSettings::set - user settings error occured:")) << log.toStdString();
    EXPECT_TRUE(log.contains("autoConnect/checked"));
    coretest::removeUnderRoot(ProdSettings::iniFilePath());

    winshim::testing::failCall("replaceKeyTree", ERROR_ACCESS_DENIED);
    EXPECT_NO_THROW(repo.setDeviceCode("x"));
    EXPECT_TRUE(coretest::takeWarnings().join("\n").contains("deviceCode"));
}

}  // namespace

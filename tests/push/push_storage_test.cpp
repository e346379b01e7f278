// The receiver's settings file: persistent ids and credentials, read back
// independently of Qt (Python's configparser and the raw file), its mode, and
// the strict reading of stored keys.
#include "Base64Url.h"
#include "CredentialsFile.h"
#include "PushTestSupport.h"
#include "SettingsPersistentIdsStorage.h"
#include "WebPush.h"
#include "testsupport/Process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

namespace {

// Collects every Qt message while it lives.
class MessageLog {
 public:
    // The pointer is set before the handler is installed, so the handler never finds it null; the
    // destructor undoes the two steps in reverse. As there is one static pointer, only one
    // MessageLog may exist at a time. The previous handler gets nothing meanwhile.
    MessageLog() {
        current = this;
        previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog() {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList lines() {
        QMutexLocker lock(&mutex);
        return list;
    }

 private:
    // Static because Qt takes a plain function pointer, and locked because Qt may call it from
    // whichever thread logs. Only the text is kept, not the message type.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        QMutexLocker lock(&current->mutex);
        current->list << text;
    }
    static inline MessageLog* current = nullptr;
    QtMessageHandler previous = nullptr;
    QMutex mutex;
    QStringList list;
};

// A file that cannot be opened reads as empty text, so a missing file and an empty one look alike
// to the caller.
std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next line. The file
// is closed, and so flushed, when the function returns, which lets the caller open it at once.
void writeFile(const QString& path, const std::string& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.data(), static_cast<qint64>(content.size()));
}

// Follows symbolic links and keeps just the mode bits, so a comparison with owner read and write
// is an exact check for 0600.
std::filesystem::perms modeOf(const QString& path) {
    return std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::mask;
}

// The file as Python's configparser reads it: {section: {key: value}}.
QJsonObject readWithConfigParser(const QString& path) {
    // Python's defaults would distort the file: ':' would also separate keys from values, '%'
    // would be taken as interpolation and key names would be turned to lower case. The three
    // settings switch that off.
    const std::string script =
        "import configparser, json, sys\n"
        "p = configparser.ConfigParser(delimiters=('=',), interpolation=None)\n"
        "p.optionxform = str\n"
        "p.read(sys.argv[1])\n"
        "json.dump({s: dict(p[s]) for s in p.sections()}, sys.stdout)\n";
    const std::string out = tkxtest::runTool(TKX_PYTHON3, {"-c", script, path.toStdString()});
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// Each call generates a new key pair, so a test that compares must hold on to the result. The
// security token is the largest unsigned 64-bit number, and the token text contains ':', '-' and
// '_'.
Credentials sampleCredentials() {
    const WebPushKeys keys = generateKeys();
    return {keys.privateKey,       keys.publicKey,         keys.authSecret,
            "4366234867418725443", "18446744073709551615", "cX1:APA91bF-token_with-dashes"};
}

TEST(PersistentIds, StoredOnceSurviveARestartAndClear) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tkxfb.ini");
    {
        // The inner scope destroys the first storage before the file is examined, so what follows
        // depends on the file and not on that object.
        SettingsPersistentIdsStorage storage(path);
        EXPECT_TRUE(storage.all().empty());
        storage.add("0:1");
        storage.add("0:1");
        storage.add("");
        storage.add("0:ü✓");
        EXPECT_TRUE(storage.contains("0:1"));
        EXPECT_FALSE(storage.contains("0:2"));
    }
    EXPECT_EQ(modeOf(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(readFile(path).find("PERSISTENT_IDS"), std::string::npos);

    SettingsPersistentIdsStorage restarted(path);
    auto ids = restarted.all();
    std::sort(ids.begin(), ids.end());
    // Four adds leave three ids: the repeated "0:1" counts once, and the empty text counts as an
    // id of its own. Sorting compares bytes, so the non-ASCII id comes last.
    EXPECT_EQ(ids, (std::vector<std::string>{"", "0:1", "0:ü✓"}));

    restarted.clear();
    EXPECT_TRUE(restarted.all().empty());
    // Clearing removes the key from the file rather than leaving it with an empty value, which
    // could be read back as one empty id.
    EXPECT_EQ(readFile(path).find("PERSISTENT_IDS"), std::string::npos);
    EXPECT_TRUE(SettingsPersistentIdsStorage(path).all().empty());
}

TEST(PersistentIds, ValueThatIsNotAListAndFailedWrites) {
    QTemporaryDir dir;
    // A message without a persistent id leaves the empty text as the only id.
    SettingsPersistentIdsStorage(dir.filePath("empty.ini")).add("");
    EXPECT_EQ(SettingsPersistentIdsStorage(dir.filePath("empty.ini")).all(), std::vector<std::string>{""});

    const QString path = dir.filePath("single.ini");
    // Without a comma QSettings hands the value back as a single string and not as a list; the
    // storage still has to return it as one id.
    writeFile(path, "[General]\nPERSISTENT_IDS=0:abc\n");
    EXPECT_EQ(SettingsPersistentIdsStorage(path).all(), std::vector<std::string>{"0:abc"});

    // A regular file where the folder should be: the settings cannot be written.
    writeFile(dir.filePath("notafolder"), "");
    MessageLog log;
    // Ids that cannot be written stay available in memory for this object, and each of the two
    // adds logs its own error line, hence the count of two.
    SettingsPersistentIdsStorage unwritable(dir.filePath("notafolder/tkxfb.ini"));
    unwritable.add("0:7");
    unwritable.add("0:8");
    EXPECT_EQ(unwritable.all().size(), 2u);
    EXPECT_EQ(log.lines().filter("<< SettingsPersistentIdsStorage - user settings error occured: AccessError").size(),
              2);
}

TEST(CredentialsFile, SavedKeysAreReadBackByAnotherReader) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tkxfb.ini");
    writeFile(path, "[General]\nPERSISTENT_IDS=0:1, 0:2\n\n[other]\nkeep=1\n");
    // The file starts out readable by group and others, so the mode check below shows that saving
    // tightens an existing file and not only a newly created one.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const Credentials saved = sampleCredentials();
    ASSERT_TRUE(saveCredentials(path, saved));

    EXPECT_EQ(modeOf(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const QJsonObject file = readWithConfigParser(path);
    const QJsonObject group = file["CREDENTIALS_KEY1"].toObject();
    // QJsonObject returns its keys sorted, so the list is alphabetical, and the comparison also
    // fails on an extra key in the group.
    EXPECT_EQ(group.keys(), (QStringList{"ANDROID_ID_KEY", "AUTH_SECRET_KEY", "PRIV_KEY", "PUB_KEY", "SECRET_TOKEN_KEY",
                                         "TOKEN_KEY"}));
    EXPECT_EQ(group["TOKEN_KEY"].toString().toStdString(), saved.token);
    EXPECT_EQ(group["ANDROID_ID_KEY"].toString().toStdString(), saved.androidId);
    EXPECT_EQ(group["SECRET_TOKEN_KEY"].toString().toStdString(), saved.securityToken);
    // The lengths are those of base64 without padding: 32 bytes give 43 characters, 65 give 87 and
    // 16 give 22. The byte fields are references into saved, which outlives the table.
    const struct {
        const char* key;
        const std::string& bytes;
        int length;
    } keys[] = {{"PRIV_KEY", saved.privateKey, 43},
                {"PUB_KEY", saved.publicKey, 87},
                {"AUTH_SECRET_KEY", saved.authSecret, 22}};
    for (const auto& k : keys) {
        const QString text = group[k.key].toString();
        EXPECT_EQ(text.size(), k.length) << k.key;
        EXPECT_FALSE(text.contains('=') || text.contains('+') || text.contains('/')) << k.key;
        // Decoding with padding rejected is stricter than loading, which accepts a value ending in
        // "==" in the next test.
        EXPECT_EQ(base64UrlDecode(text.toStdString(), Base64UrlPadding::Rejected), k.bytes) << k.key;
    }
    EXPECT_EQ(file["other"].toObject()["keep"].toString(), "1");
    // Checks the raw text, because saving rewrites the file and must carry over the ids, which
    // share it, along with the unrelated group above.
    EXPECT_NE(readFile(path).find("PERSISTENT_IDS=0:1, 0:2"), std::string::npos);

    EXPECT_EQ(loadCredentials(path), saved);
}

TEST(CredentialsFile, IncompleteOrDamagedGroupsMeanNoCredentials) {
    const Credentials c = sampleCredentials();
    const std::string priv = base64UrlEncode(c.privateKey);
    const std::string pub = base64UrlEncode(c.publicKey);
    const std::string auth = base64UrlEncode(c.authSecret);
    const std::map<std::string, std::string> good = {{"TOKEN_KEY", c.token},
                                                     {"PRIV_KEY", priv},
                                                     {"PUB_KEY", pub},
                                                     {"AUTH_SECRET_KEY", auth},
                                                     {"ANDROID_ID_KEY", c.androidId},
                                                     {"SECRET_TOKEN_KEY", c.securityToken}};
    // Builds a settings file from the map. The marker <absent> leaves the line out altogether,
    // which differs from an empty value, where "KEY=" is still written.
    auto fileWith = [&](const std::map<std::string, std::string>& keys, const std::string& group = "CREDENTIALS_KEY1") {
        std::string text = "[General]\nPERSISTENT_IDS=0:1\n\n[" + group + "]\n";
        for (const auto& [k, v] : keys) {
            if (v != "<absent>") text += k + "=" + v + "\n";
        }
        return text;
    };
    // Works on a copy of the good values, so each case built with it differs from the complete
    // file in exactly one key.
    auto with = [&](const std::string& key, const std::string& value) {
        auto keys = good;
        keys[key] = value;
        return fileWith(keys);
    };
    // Turns the URL alphabet into the standard one. About one private key in four contains neither
    // '-' nor '_' and comes out unchanged; for that the table appends a '+', so the case holds a
    // forbidden character whatever key was generated.
    std::string standardAlphabet = priv;
    std::replace(standardAlphabet.begin(), standardAlphabet.end(), '-', '+');
    std::replace(standardAlphabet.begin(), standardAlphabet.end(), '_', '/');

    // The refused cases fail at different depths. Forty characters of the private key are
    // well-formed text but decode to only 30 bytes; a public key of another pair has the right
    // form and length but does not belong to the private key; 18446744073709551616 is 2^64, one
    // past the range.
    struct Case {
        const char* name;
        std::string content;
        bool loads;
    } cases[] = {
        {"complete", fileWith(good), true},
        {"keys with '=' padding", with("AUTH_SECRET_KEY", auth + "=="), true},
        {"only persistent ids", "[General]\nPERSISTENT_IDS=0:1\n", false},
        {"group in another case", fileWith(good, "credentials_key1"), false},
        {"group without keys", "[CREDENTIALS_KEY1]\n", false},
        {"no token", with("TOKEN_KEY", "<absent>"), false},
        {"empty private key", with("PRIV_KEY", ""), false},
        {"no android id", with("ANDROID_ID_KEY", "<absent>"), false},
        {"no security token", with("SECRET_TOKEN_KEY", "<absent>"), false},
        {"cut private key", with("PRIV_KEY", priv.substr(0, 40)), false},
        {"auth secret of 15 bytes", with("AUTH_SECRET_KEY", base64UrlEncode(c.authSecret.substr(0, 15))), false},
        {"public key of another pair", with("PUB_KEY", base64UrlEncode(generateKeys().publicKey)), false},
        {"key in the standard alphabet",
         standardAlphabet == priv ? with("PRIV_KEY", priv + "+") : with("PRIV_KEY", standardAlphabet), false},
        {"key with a stray character", with("PUB_KEY", pub.substr(0, 40) + "*" + pub.substr(40)), false},
        {"android id not a number", with("ANDROID_ID_KEY", "12ab"), false},
        {"security token beyond 64 bits", with("SECRET_TOKEN_KEY", "18446744073709551616"), false},
    };
    QTemporaryDir dir;
    MessageLog log;
    int n = 0;
    for (const Case& cs : cases) {
        // A fresh file name each time: settings of one process share a view per path.
        const QString path = dir.filePath(QStringLiteral("case%1.ini").arg(n++));
        writeFile(path, cs.content);
        const auto loaded = loadCredentials(path);
        EXPECT_EQ(loaded.has_value(), cs.loads) << cs.name;
        // The values are compared only when loading succeeded as expected; a wrong outcome is
        // already reported by the line above, and dereferencing an empty optional would be
        // undefined.
        if (loaded && cs.loads) {
            EXPECT_EQ(*loaded, c) << cs.name;
        }
    }
    EXPECT_FALSE(loadCredentials(dir.filePath("absent.ini")));

    // Nothing read or refused above reaches a log line.
    for (const QString& line : log.lines()) {
        // These are the unaltered texts as they stand in the file, so the search would find a full
        // value quoted in a message about any of the cases above.
        for (const std::string& secret : {priv, pub, auth, c.token, c.securityToken}) {
            EXPECT_FALSE(line.contains(QString::fromStdString(secret))) << line.toStdString();
        }
    }
}

// A file that Qt's own reader would end the program on (an encoded list that claims a billion
// and a half items in a 39-byte file): every way the receiver opens its file first moves it
// aside, keeping its bytes under a dated name, says so once at warning level, and goes on from
// defaults; what it writes afterwards is a sound new file.
TEST(SettingsFile, ADamagedFileIsKeptAsideWhicheverReadOpensItFirst) {
    // The doubled backslashes put the escapes into the file as text, a backslash and a character
    // each. The literal therefore holds no real zero byte that would cut the string short.
    const std::string damaged("[General]\nzzz=@Variant(\\0\\0\\0\\t^0\\0\\0)\n");
    const struct {
        const char* name;
        std::function<void(const QString&)> open;
    } firstReads[] = {
        {"loading credentials", [](const QString& path) { EXPECT_FALSE(loadCredentials(path)); }},
        {"saving credentials", [](const QString& path) { EXPECT_TRUE(saveCredentials(path, sampleCredentials())); }},
        {"reading the ids", [](const QString& path) { EXPECT_TRUE(SettingsPersistentIdsStorage(path).all().empty()); }},
    };
    // Every way of opening gets its own folder and its own log, so the counts of one moved file
    // and one warning belong to that way alone.
    for (const auto& first : firstReads) {
        SCOPED_TRACE(first.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("tkxfb.ini");
        writeFile(path, damaged);
        MessageLog log;
        first.open(path);
        const QStringList aside = QDir(dir.path()).entryList({"tkxfb.ini.damaged-*"});
        // An ASSERT, because the next line indexes the first entry and would be out of bounds on
        // an empty list.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(dir.filePath(aside[0])), damaged);

        // Ids and credentials are written to the same new file in turn, with the ids object still
        // alive during the save. Reading both back shows that neither write drops the other's
        // part.
        SettingsPersistentIdsStorage ids(path);
        ids.add("0:1");
        ASSERT_TRUE(saveCredentials(path, sampleCredentials()));
        EXPECT_TRUE(loadCredentials(path));
        EXPECT_EQ(SettingsPersistentIdsStorage(path).all(), std::vector<std::string>{"0:1"});
        const QStringList warnings = log.lines().filter("tkxfb: the settings file " + path + " is damaged");
        // The log covers the first opening and the later ones in this round, so a count of one
        // also shows that the replacement file is not taken for damaged again.
        EXPECT_EQ(warnings.size(), 1) << log.lines().join('\n').toStdString();
    }
}

TEST(CredentialsFile, FailedSaveIsReported) {
    QTemporaryDir dir;
    writeFile(dir.filePath("notafolder"), "");
    MessageLog log;
    // A path below a regular file cannot be created by any user, root included, whereas a
    // read-only folder would not stop root. The one call returns false and logs one line, with a
    // different prefix from that of the ids storage.
    EXPECT_FALSE(saveCredentials(dir.filePath("notafolder/tkxfb.ini"), sampleCredentials()));
    EXPECT_EQ(log.lines().filter("<< Tkxfb - user settings error occured: AccessError").size(), 1);
}

}  // namespace

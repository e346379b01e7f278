// The INI cache against its real file, read back also with Python's configparser.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <array>
#include <cstdio>
#include <memory>

#include "CoreTestEnvironment.h"
#include "settings/FlatIniCache.h"
#include "testsupport/Process.h"

namespace {

// Exercises FlatIniCache on its real file, with QSettings, Python and further cache objects as
// independent views of the same content. Reads go through an observable, which read turns into a
// plain string after checking that it gave one value and completed; an absent key gives an empty
// text. Later tests plant a damaged file, loose permissions or a leftover lock. They do so before
// constructing a cache, because its constructor already deals with the file's state.
std::string read(FlatIniCache& cache, const std::string& group, const std::string& key) {
    std::vector<std::string> values;
    bool completed = false;
    // The callbacks refer to local variables, and the results are checked straight after, so the
    // observable has to finish within subscribe. An error is swallowed here but leaves completed
    // false, which fails the check below.
    cache.readData(group, key)
        .subscribe([&](const std::string& v) { values.push_back(v); }, [](rx::error_ptr) {}, [&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(values.size(), 1u);
    // The checks above do not end the function, so an empty list must not reach front(). The
    // marker differs from the empty text of an absent key.
    return values.empty() ? std::string("<none>") : values.front();
}

std::string python(const std::string& script) {
    std::string out = tkxtest::runTool(TKX_PYTHON3, {"-c", script});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class IniCache : public ::testing::Test {
 protected:
    void SetUp() override { coretest::resetState(); }
};

TEST_F(IniCache, ChoosesOneFileInTheIniFolderAndLeavesNoProbe) {
    FlatIniCache cache;
    EXPECT_EQ(cache.path(), coretest::appDataDir() + "/ini/Talvex VPN.ini");
    QSettings s(cache.path(), QSettings::IniFormat);
    EXPECT_FALSE(s.contains("test"));
    EXPECT_EQ(read(cache, "G", "K"), "");
}

TEST_F(IniCache, WrittenTextsReadBackAndAreVisibleOutsideQt) {
    FlatIniCache cache;
    // Holds characters that mean something in an INI file, namely a line break, an equals sign,
    // quotes and a semicolon, as well as UTF-8 beyond ASCII.
    const std::string tricky = "line one\nline two = \"quoted\" ; not a comment \xc3\xa9\xe2\x82\xac";
    cache.writeData("hosts-win", "hosts-win", tricky);
    cache.writeData("other", "K", "v");
    EXPECT_EQ(read(cache, "hosts-win", "hosts-win"), tricky);

    // A second cache object on the same file sees the same texts.
    FlatIniCache second;
    EXPECT_EQ(read(second, "other", "K"), "v");

    // Interpolation is off so that configparser does not treat percent signs in values as
    // references. Sorting makes the result independent of the order in the file.
    const std::string sections = python(
        "import configparser; c = configparser.ConfigParser(interpolation=None); "
        "c.read(\"" +
        cache.path().toStdString() + "\"); print(sorted(c.sections()))");
    EXPECT_EQ(sections, "['hosts-win', 'other']");

    cache.removeData("hosts-win", "hosts-win");
    EXPECT_EQ(read(cache, "hosts-win", "hosts-win"), "");
    EXPECT_EQ(read(cache, "other", "K"), "v");
}

TEST_F(IniCache, RemoveGroupAndClearAll) {
    FlatIniCache cache;
    cache.writeData("A", "1", "a1");
    cache.writeData("A", "2", "a2");
    cache.writeData("B", "1", "b1");
    cache.removeGroup("A");
    EXPECT_EQ(read(cache, "A", "1"), "");
    EXPECT_EQ(read(cache, "A", "2"), "");
    EXPECT_EQ(read(cache, "B", "1"), "b1");
    cache.clearAll();
    EXPECT_EQ(read(cache, "B", "1"), "");
    // QFileInfo also reports 0 for a file that does not exist, so this says only that no content
    // is left.
    EXPECT_EQ(QFileInfo(cache.path()).size(), 0);
}

TEST_F(IniCache, ReadIsColdAndSeesLaterWrites) {
    FlatIniCache cache;
    // Nothing is read at this point. The file is consulted on subscription, which is why the write
    // on the next line is seen.
    auto observable = cache.readData("G", "K");
    cache.writeData("G", "K", "later");
    std::string got;
    observable.subscribe([&](const std::string& v) { got = v; });
    EXPECT_EQ(got, "later");
}

// Texts are held once read: what another program writes into the file, what another cache
// object of the program writes, each write of this one however soon it follows the last, and
// the file's removal are all read back.
TEST_F(IniCache, HeldTextsFollowChangesByOthersAndByTheProgram) {
    FlatIniCache cache;
    cache.writeData("account", "account", "first");
    // This read makes the cache hold the text, without which the outside change below would prove
    // nothing.
    ASSERT_EQ(read(cache, "account", "account"), "first");

    // Setting optionxform to str keeps key names as written, where configparser would turn them to
    // lower case. The file is closed when the interpreter exits, before the next read.
    python(
        "import configparser; c = configparser.ConfigParser(interpolation=None); c.optionxform = str; "
        "p = \"" +
        cache.path().toStdString() +
        "\"; c.read(p); c[\"account\"][\"account\"] = \"second\"; c.write(open(p, \"w\"))");
    EXPECT_EQ(read(cache, "account", "account"), "second");

    FlatIniCache other;
    other.writeData("account", "account", "third");
    EXPECT_EQ(read(cache, "account", "account"), "third");

    for (int i = 0; i < 40; ++i) {
        // Both texts have 4 characters, so the file's size stays the same from write to write, and
        // quick writes may also share a modification time. Neither can be relied on to tell that
        // the held text is out of date.
        const std::string text = i % 2 ? "odd!" : "even";
        cache.writeData("account", "account", text);
        ASSERT_EQ(read(cache, "account", "account"), text) << "write " << i;
    }
    ASSERT_TRUE(QFile::remove(cache.path()));
    EXPECT_EQ(read(cache, "account", "account"), "");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    // A failed stat gives 0, which matches none of the modes the tests expect.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Makes the folder too, since no cache may have run yet. It returns void because ASSERT_TRUE needs
// that, and a failure leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A function and not a constant, so the path is worked out when a test asks for it and not during
// static initialization.
QString kCachePath() { return coretest::appDataDir() + "/ini/Talvex VPN.ini"; }

// The cache holds private keys and the web token: its file and folder are the owner's alone,
// also when an older version made them open to others.
TEST_F(IniCache, FileAndFolderAreTheOwnersAlone) {
    {
        FlatIniCache cache;
        cache.writeData("G", "K", "private");
        EXPECT_EQ(modeOf(cache.path()), 0600u);
        EXPECT_EQ(modeOf(QFileInfo(cache.path()).absolutePath()), 0700u);
        QFile::remove(cache.path());
        cache.writeData("G", "K", "again");
        EXPECT_EQ(modeOf(cache.path()), 0600u) << "a file made anew by a write";
        // The write that follows finds this content damaged and makes a new file, a different
        // route to a fresh file than the plain removal above.
        writeFile(cache.path(), "[G]\nK=@Variant(\\0\\0\\0\\t^\\0\\0)\n");
        cache.writeData("G", "K", "again");
        EXPECT_EQ(modeOf(cache.path()), 0600u) << "a file made anew after a damaged one was moved aside";
    }
    ::chmod(QFile::encodeName(kCachePath()).constData(), 0644);
    ::chmod(QFile::encodeName(QFileInfo(kCachePath()).absolutePath()).constData(), 0755);
    // The file and folder were just opened up to 0644 and 0755. Constructing a cache must tighten
    // both without losing the content, as the last read shows.
    FlatIniCache cache;
    EXPECT_EQ(modeOf(cache.path()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(cache.path()).absolutePath()), 0700u);
    EXPECT_EQ(read(cache, "G", "K"), "again");
}

TEST_F(IniCache, ADamagedFileIsKeptAsideAndTheCacheStartsEmpty) {
    const QByteArray damaged("[General]\nzzz=@Variant(\\0\\0\\0\\t^\\0\\0)\n");
    writeFile(kCachePath(), damaged);
    FlatIniCache cache;
    EXPECT_EQ(cache.path(), kCachePath());
    EXPECT_EQ(read(cache, "hosts-win", "hosts-win"), "");
    cache.writeData("G", "K", "v");
    EXPECT_EQ(read(cache, "G", "K"), "v");
    const QStringList kept =
        QDir(QFileInfo(kCachePath()).absolutePath()).entryList({"Talvex VPN.ini.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QFileInfo(kCachePath()).absolutePath() + "/" + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    // The file set aside must be the damaged one byte for byte, so nothing may rewrite it on the
    // way.
    EXPECT_EQ(keptFile.readAll(), damaged);
    const QStringList warnings = coretest::takeWarnings();
    // One warning is expected for the whole sequence, although a read, a write and another read
    // follow the construction.
    EXPECT_EQ(warnings.filter("The web cache").size(), 1) << warnings.join("\n").toStdString();
}

TEST_F(IniCache, ALockThatNamesNoOwnerIsTakenOverAtOnce) {
    writeFile(kCachePath() + ".lock", QByteArray());
    QFile lock(kCachePath() + ".lock");  // left by a run that ended a while ago
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    // An age of an hour keeps the empty lock from looking like one that another process has just
    // created and not yet filled in. setFileTime works only on an open file, hence the open and
    // close around it.
    ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    lock.close();
    FlatIniCache cache;
    EXPECT_EQ(coretest::takeWarnings().filter("names no owner").size(), 1) << "taken over, not waited out";
    EXPECT_FALSE(QFile::exists(kCachePath() + ".lock"));
    EXPECT_EQ(cache.path(), kCachePath());
    cache.writeData("G", "K", "landed");
    // Reads through QSettings instead of the cache, to show that the text reached the file and is
    // not merely held in memory.
    EXPECT_EQ(QSettings(kCachePath(), QSettings::IniFormat).value("G/K").toString(), "landed");
}

TEST_F(IniCache, FailedWritesAreLogged) {
    FlatIniCache cache;
    QFile::remove(cache.path());
    // The cache is built first, on a normal file. The folder then makes the write fail, and
    // writeData reports that through the log while the test carries on.
    QDir().mkpath(cache.path());  // a folder in place of the file
    cache.writeData("G", "K", "v");
    // The text is compared letter by letter, so it has to stay exactly as the cache logs it.
    EXPECT_TRUE(
        coretest::takeWarnings().join("\n").contains("<< FlatInitCache::writeData - user settings error occured:"));
    coretest::removeUnderRoot(cache.path());
}

}  // namespace

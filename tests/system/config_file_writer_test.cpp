// The tunnel configuration file writer: which folder and name it takes, that the file is
// private, and that failures are errors. The four candidate folders are fixed paths inside the
// test's own root; the test deletes nothing else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <fstream>
#include <sstream>

#include "CoreTestEnvironment.h"
#include "system/ConfigFileWriter.h"

namespace {

// Drives ConfigFileWriter against four candidate folders whose existence and permissions each test
// arranges. SetUp rebuilds the folders and confirms that Qt reports exactly these paths, a test
// then spoils some of them, and the writer's filePath() shows which folder and name it settled on.
// TearDown gives the permissions back, so that the next SetUp can delete and recreate the folders.
QString root() { return QString::fromStdString(coretest::root()); }
QString localData() { return root() + "/data/TalvexVPN/Talvex VPN"; }
QString temp() { return root() + "/tmp"; }
QString cache() { return root() + "/cache/TalvexVPN/Talvex VPN"; }
QString genericData() { return root() + "/data"; }
// Listed in the order the tests expect them to be tried: local data, then temporary, then cache.
// The last one is the parent of the first.
QStringList candidates() { return {localData(), temp(), cache(), genericData()}; }

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void setMode(const QString& path, mode_t mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

class ConfigWriter : public ::testing::Test {
 protected:
    void SetUp() override {
        // Clearing the generic data folder removes the local data folder too, as that lies inside
        // it.
        for (const QString& f : {genericData(), temp(), root() + "/cache"}) {
            coretest::removeUnderRoot(f);
            QDir().mkpath(f);
        }
        for (const QString& f : candidates()) {
            QDir().mkpath(f);
            // mkpath leaves the mode to the umask, which might allow group access and make the
            // writer skip the folder. Setting it here removes that dependence.
            setMode(f, 0700);
        }
        // The writer asks Qt for its folders: they must be the ones this test controls.
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), localData());
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::TempLocation), temp());
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), cache());
        ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), genericData());
    }
    void TearDown() override {
        // A test may have removed one of the folders; chmod then fails, and the result is ignored.
        for (const QString& f : candidates()) setMode(f, 0700);
    }
};

TEST_F(ConfigWriter, WritesAPrivateFileInTheLocalDataFolderReplacingAnOldOne) {
    const QString target = localData() + "/vexlinkabc.conf";
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 38 characters against the 27 written below, so a file that was not truncated would show
        // the rest of the old text.
        old.write("an older and longer configuration text");
    }
    // Readable by everyone beforehand, so the check for 0600 covers tightening an existing file
    // and not just creating a new one.
    setMode(target, 0644);
    ConfigFileWriter writer("vexlinkabc.conf");
    writer.write("[Interface]\nPrivateKey = k\n");
    writer.close();
    EXPECT_EQ(writer.filePath(), target.toStdString());
    EXPECT_EQ(contents(writer.filePath()), "[Interface]\nPrivateKey = k\n");
    struct stat st {};
    ASSERT_EQ(::stat(writer.filePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigWriter, FallsBackToTheNextFolderAndSkipsSharedOnes) {
    coretest::removeUnderRoot(localData());
    {
        // The path is known right after construction, before any write: the constructor picks the
        // folder and opens the file.
        ConfigFileWriter writer("a.json");
        EXPECT_EQ(writer.filePath(), (temp() + "/a.json").toStdString());
    }
    // A folder other users may write to is never used.
    setMode(temp(), 01777);
    // The sticky bit in 01777 stops others from deleting files but not from creating them, so the
    // writer passes over this folder although it took it a moment ago.
    ConfigFileWriter writer("a.json");
    EXPECT_EQ(writer.filePath(), (cache() + "/a.json").toStdString());
}

TEST_F(ConfigWriter, APlantedLinkIsNeverFollowedAndNumberedNamesTakeOver) {
    const std::string victim = coretest::root() + "/victim.txt";
    std::ofstream(victim) << "keep";
    for (const QString& f : candidates()) {
        // symlink fails if the name already exists, so a leftover is removed first.
        QFile::remove(f + "/tunnel.conf");
        ASSERT_EQ(::symlink(victim.c_str(), QFile::encodeName(f + "/tunnel.conf").constData()), 0);
    }
    ConfigFileWriter writer("tunnel.conf");
    writer.write("secret");
    writer.close();
    // The plain name is blocked in all four folders, so the number 1 goes in before the dot, back
    // in the first folder.
    EXPECT_EQ(writer.filePath(), (localData() + "/tunnel1.conf").toStdString());
    EXPECT_EQ(contents(victim), "keep");
}

TEST_F(ConfigWriter, NameWithoutDotGetsNumberedWithATrailingDot) {
    for (const QString& f : candidates()) QDir().mkpath(f + "/plain");  // a folder where the file would go
    ConfigFileWriter writer("plain");
    // The name has no ending to put after the number, yet the dot is still added: "plain" becomes
    // "plain1.".
    EXPECT_EQ(writer.filePath(), (localData() + "/plain1.").toStdString());
}

TEST_F(ConfigWriter, NothingThatOpensIsAnError) {
    for (const QString& f : candidates()) setMode(f, 0770);  // shared with the group: never used
    try {
        ConfigFileWriter writer("x.conf");
        ADD_FAILURE() << "expected no folder to accept the file, got " << writer.filePath();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open config file for writing: ", 0), 0u) << e.what();
    }
}

TEST_F(ConfigWriter, AShortWriteIsAnError) {
    ConfigFileWriter writer("big.conf");
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error the writer can report.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
    // special rights.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    bool threw = false;
    try {
        writer.write(std::string(4096, 'k'));
        // Buffered data may reach the disk only here, so the error can come from either call and
        // both stand inside the try.
        writer.close();
    } catch (const std::runtime_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    // Checked after the limit is restored, since the limit holds for any file this process writes,
    // a test report included.
    EXPECT_TRUE(threw);
}

}  // namespace

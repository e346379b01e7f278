// The takeover of a settings lock that names no owner: a lock a writer holds stays whatever its
// text says; a young lock, and one dated in the future, gets the time a writer needs to fill it
// in; and only the file looked at is removed, never one put in its place meanwhile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/safe_ini.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void dateFile(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// How many descriptors of this process have the file open.
int openedHere(const QString& path) {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path) ++count;
    return count;
}

qulonglong inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

QByteArray ownerText() {
    return QByteArray::number(QCoreApplication::applicationPid()) + "\nsafe_ini_lock_test\n" +
           QSysInfo::machineHostName().toUtf8() + "\n";
}

class LockTakeover : public ::testing::Test {
 protected:
    tkxtest::TempDir dir;
    const QString settings = dir.qpath() + "/settings.ini";
    const QString lockPath = settings + ".lock";
};

TEST_F(LockTakeover, ALockAWriterHoldsStaysWhateverItsTextSays) {
    QLockFile live(lockPath);
    ASSERT_TRUE(live.tryLock(0));
    // Its text garbled in place (the writer's file, still held) and dated an hour back.
    {
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(0));
        file.write("\x01garbage\n");
    }
    dateFile(lockPath, QDateTime::currentDateTime().addSecs(-3600));
    safe_ini::takeOverOwnerlessLock(settings);
    EXPECT_TRUE(QFile::exists(lockPath)) << "held by a writer";
    live.unlock();

    // The same text left by a writer that is gone: taken over.
    writeFile(lockPath, "\x01garbage\n");
    dateFile(lockPath, QDateTime::currentDateTime().addSecs(-3600));
    safe_ini::takeOverOwnerlessLock(settings);
    EXPECT_FALSE(QFile::exists(lockPath));
}

// A lock dated in the future tells nothing of its age: it may be a writer's between creating
// and filling it in, and is looked at again once a writer would have filled it in.
TEST_F(LockTakeover, ALockDatedInTheFutureIsYoung) {
    writeFile(lockPath, QByteArray());
    dateFile(lockPath, QDateTime::currentDateTime().addSecs(3600));
    // The writer that made it, filling it in while the takeover waits.
    QFile writer(lockPath);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    std::thread takeover([this] { safe_ini::takeOverOwnerlessLock(settings); });
    const bool lookedAt = tkxtest::spinUntil([this] { return openedHere(lockPath) == 2; }, 10s);
    writer.write(ownerText());
    writer.flush();
    takeover.join();
    ASSERT_TRUE(lookedAt) << "the takeover did not keep the lock it looked at open";
    EXPECT_TRUE(QFile::exists(lockPath)) << "removed before its writer could fill it in";
    writer.close();

    // Nobody fills it in: it goes, once the time has passed.
    writeFile(lockPath, QByteArray());
    dateFile(lockPath, QDateTime::currentDateTime().addSecs(3600));
    QElapsedTimer waited;
    waited.start();
    safe_ini::takeOverOwnerlessLock(settings);
    EXPECT_FALSE(QFile::exists(lockPath));
    EXPECT_GE(waited.elapsed(), 1900);
}

// Between the look and the removal another writer may have put a lock of its own in place: that
// one is not the lock looked at, and stays.
TEST_F(LockTakeover, OnlyTheLockLookedAtIsRemoved) {
    writeFile(lockPath, QByteArray());  // young: the takeover waits before it removes
    std::thread takeover([this] { safe_ini::takeOverOwnerlessLock(settings); });
    const bool lookedAt = tkxtest::spinUntil([this] { return openedHere(lockPath) == 1; }, 10s);
    writeFile(lockPath + ".new", QByteArray());
    ASSERT_TRUE(::rename(QFile::encodeName(lockPath + ".new").constData(), QFile::encodeName(lockPath).constData()) ==
                0);
    const qulonglong replacement = inodeOf(lockPath);
    takeover.join();
    ASSERT_TRUE(lookedAt) << "the takeover did not keep the lock it looked at open";
    EXPECT_EQ(inodeOf(lockPath), replacement) << "the lock put in place was removed";
}

}  // namespace

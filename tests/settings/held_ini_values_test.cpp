// Values held from an INI file: read again once the file changed on disk, and after forget()
// for a write the file system cannot show (rewritten in place at the same size within one
// timestamp tick, which file systems with coarse timestamps stamp alike). The first fixture reads
// its values from a second file, so that the watched file can look unchanged while they change.
// A change by another program that Qt's settings cache cannot tell (the same size, its time put
// back to the same millisecond) is read all the same.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "CoreTestEnvironment.h"
#include "settings/HeldIniValues.h"

namespace {

void setValue(const QString& path, const QString& value) {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("group/key", value);
}

TEST(HeldIniValues, ReadAgainWhenTheFileChangesOrTheProgramSaysItWroteIt) {
    coretest::resetState();
    const QString watched = coretest::appDataDir() + "/watched.ini";
    const QString source = coretest::appDataDir() + "/source.ini";
    int opened = 0;
    HeldIniValues held(watched, [&](QByteArray*) {
        ++opened;
        return source;
    });
    setValue(watched, "unused");
    setValue(source, "first");
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "first");
    EXPECT_FALSE(held.contains("group/other"));
    EXPECT_EQ(opened, 1) << "one reading holds every key";

    setValue(source, "second");
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "first") << "the file looks unchanged";
    held.forget();
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "second");

    setValue(source, "third");
    setValue(watched, "changed as well");
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "third");
    setValue(source, "fourth");
    ASSERT_TRUE(QFile::remove(watched));
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "fourth");
    EXPECT_EQ(opened, 4);
}

// Another program rewrites the file in place, at the same size, and puts its time back to the
// same millisecond: Qt's process-wide settings cache takes that file for the one it parsed.
TEST(HeldIniValues, ARewriteQtsCacheCannotTellIsRead) {
    coretest::resetState();
    const QString path = coretest::appDataDir() + "/rewritten.ini";
    setValue(path, "first");
    HeldIniValues held(path, [&](QByteArray*) { return path; });
    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "first");
    {
        // The program itself has the file in Qt's cache, as its writers leave it.
        QSettings settings(path, QSettings::IniFormat);
        ASSERT_EQ(settings.value("group/key").toString(), "first");
    }

    const QDateTime written = QFileInfo(path).lastModified();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray text = file.readAll();
    const int at = text.indexOf("first");
    ASSERT_GE(at, 0);
    text.replace(at, 5, "other");
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(text), text.size());
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    ASSERT_EQ(QFileInfo(path).lastModified(), written);

    EXPECT_EQ(held.value("group/key").value_or(QVariant()).toString(), "other");
}

}  // namespace

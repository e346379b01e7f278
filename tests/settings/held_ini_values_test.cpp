// Values held from an INI file: read again once the file changed on disk, and after forget()
// for a write the file system cannot show (rewritten in place at the same size within one
// timestamp tick, which file systems with coarse timestamps stamp alike). The fixture reads its
// values from a second file, so that the watched file can look unchanged while they change.

#include <gtest/gtest.h>

#include <QFile>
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
    HeldIniValues held(watched, [&] {
        ++opened;
        return std::make_unique<QSettings>(source, QSettings::IniFormat);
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

}  // namespace

// The application icon provider: ids cut into file and index, icons from real executables or
// the system's default icon, the first request of an id deciding its size, and the cache of the
// 500 most recently used ids.
#include <gtest/gtest.h>
#include <QImage>

#include "ApplicationIconProvider.h"
#include "testsupport/TempDir.h"
#include "winshim/exeinfo.h"
#include "winshim/qtwin.h"
#include "winshim/testing/exeinfo.h"

namespace screenstest {
namespace {

TEST(ApplicationIconProviderTest, IdsAreCutAtTheFirstComma) {
    struct Case {
        const char* id;
        const char* file;
        int index;
    };
    const Case cases[] = {
        {"C:/Apps/a.exe,3", "C:/Apps/a.exe", 3},
        {"C:/Apps/a.exe", "C:/Apps/a.exe", 0},
        {"C:/Apps/a,b.exe,2", "C:/Apps/a", 0},
        {"C:/x.exe,-2", "C:/x.exe", -2},
        {"C:/x.exe,two", "C:/x.exe", 0},
        {"", "", 0},
        {",5", "", 5},
    };
    for (const Case& c : cases) {
        const auto [file, index] = ApplicationIconProvider::parseId(c.id);
        EXPECT_EQ(file, c.file) << c.id;
        EXPECT_EQ(index, c.index) << c.id;
    }
}

TEST(ApplicationIconProviderTest, IconsOfExecutablesOrTheDefaultIcon) {
    tkxtest::TempDir folder;
    winshim::testing::TestExecutable layout;
    winshim::testing::TestIcon blue;
    blue.width = blue.height = 32;
    blue.argb.assign(32 * 32, 0xFF0000FFu);
    layout.iconGroups = {{blue}};
    ASSERT_TRUE(winshim::testing::writeTestExecutable(folder.file("blue.exe"), layout));
    ApplicationIconProvider provider;
    QSize size;
    const QImage icon = provider.requestPixmap(folder.qpath() + "/blue.exe,0", &size, QSize(16, 16)).toImage();
    EXPECT_EQ(size, QSize(16, 16));
    EXPECT_EQ(icon.pixel(8, 8), 0xFF0000FFu);
    // The first request decides the size of every later one.
    EXPECT_EQ(provider.requestPixmap(folder.qpath() + "/blue.exe,0", &size, QSize(64, 64)).size(), QSize(16, 16));

    const QImage fallback = QtWin::fromHICON(LoadIconW(nullptr, IDI_APPLICATION)).toImage();
    for (const QString& id : {folder.qpath() + "/missing.exe,0", folder.qpath() + "/blue.exe,4", QString("no,comma,s")})
        EXPECT_EQ(provider.requestPixmap(id, nullptr, QSize()).toImage(), fallback) << id.toStdString();
}

TEST(ApplicationIconProviderTest, TheLeastRecentlyUsedIconGoesFirst) {
    QStringList extracted;
    ApplicationIconProvider provider([&extracted](const QString& file, int index) {
        extracted << QString("%1,%2").arg(file).arg(index);
        QPixmap p(4, 4);
        p.fill(Qt::red);
        return p;
    });
    for (int i = 0; i < ApplicationIconProvider::kCacheSize; ++i)
        provider.requestPixmap(QString("f%1,0").arg(i), nullptr, {});
    provider.requestPixmap("f0,0", nullptr, {});  // now the most recently used
    extracted.clear();
    provider.requestPixmap("f500,0", nullptr, {});  // the 501st id pushes out f1
    provider.requestPixmap("f0,0", nullptr, {});
    provider.requestPixmap("f1,0", nullptr, {});
    EXPECT_EQ(extracted, QStringList({"f500,0", "f1,0"}));
}

}  // namespace
}  // namespace screenstest

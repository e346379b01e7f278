// System information: processor and version answers (once per process), the dark-mode flag,
// names and icons of real PE files made here, and the applications for split tunnelling.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <fstream>

#include "CoreTestEnvironment.h"
#include "system/SystemInfo.h"
#include "testsupport/SpinUntil.h"
#include "winshim/qtwin.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"

namespace {

using winshim::testing::TestExecutable;
using winshim::testing::TestIcon;

// Gives the path of a scratch file by name; it creates nothing, so tests also use it for files
// meant to be missing.
std::string file(const std::string& name) { return coretest::root() + "/tmp/" + name; }

TestIcon solid(int size, std::uint32_t argb) {
    TestIcon icon;
    icon.width = icon.height = size;
    icon.argb.assign(std::size_t(size) * std::size_t(size), argb);
    return icon;
}

// The first answer is kept for the whole process, so this holds only if nothing has called these
// functions before the profile is set.
TEST(SystemInfoTest, ProcessorAndVersionAreWorkedOutOnceFromTheSystem) {
    winshim::testing::SystemProfile arm;
    arm.nativeMachine = IMAGE_FILE_MACHINE_ARM64;
    arm.hasIsWow64Process2 = false;  // an older system: the answer comes from the native system info
    arm.major = 6;
    // Version 6.3 is below 10, so the Windows 10 question is answered no.
    arm.minor = 3;
    winshim::testing::setSystemProfile(arm);
    EXPECT_TRUE(isArm64Machine());
    EXPECT_FALSE(isWindows10OrLater());

    winshim::testing::resetSystemProfile();
    EXPECT_TRUE(isArm64Machine()) << "cached for the life of the process";
    EXPECT_FALSE(isWindows10OrLater());
    EXPECT_TRUE(is64BitCpu());
}

TEST(SystemInfoTest, DarkModeOnlyForAZeroDword) {
    coretest::resetState();
    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    EXPECT_FALSE(isSystemDarkTheme()) << "never touched: light";
    struct Case {
        winshim::registry::Value value;
        bool dark;
    };
    // Each case overwrites the same value. The last holds the text "0", not a number, so the type
    // counts as well as the content.
    for (const auto& c :
         {Case{winshim::registry::Value::dword(0), true}, Case{winshim::registry::Value::dword(1), false},
          Case{winshim::registry::Value::dword(2), false}, Case{winshim::registry::Value::sz(L"0"), false}}) {
        winshim::testing::setRegistryValue(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", c.value);
        EXPECT_EQ(isSystemDarkTheme(), c.dark);
    }
}

TEST(SystemInfoTest, OsVersionTextHasProductVersionAndKernel) {
    const QString text = QString::fromStdString(osVersionText());
    EXPECT_TRUE(QRegularExpression("^.+ -?\\d+\\.-?\\d+\\.-?\\d+ \\(Kernel: .+\\)$").match(text).hasMatch())
        << text.toStdString();
}

TEST(SystemInfoTest, NamesComeFromTheEnglishVersionStringsOrTheFileName) {
    struct Case {
        const char* file;
        std::map<std::wstring, std::map<std::wstring, std::wstring>> strings;
        QString name;
    };
    // 040904b0 is US English with Unicode text. FileDescription wins over ProductName; a table in
    // another language is passed over for the file name, which loses just its last suffix:
    // setup.x64.exe gives setup.x64.
    const std::vector<Case> cases{
        {"described.exe",
         {{L"040904b0", {{L"FileDescription", L"Described App"}, {L"ProductName", L"Product"}}}},
         "Described App"},
        {"product.exe", {{L"040904b0", {{L"ProductName", L"Product Only"}}}}, "Product Only"},
        {"setup.x64.exe", {{L"041904b0", {{L"FileDescription", L"Other language"}}}}, "setup.x64"},
        {"bare.exe", {}, "bare"},
    };
    for (const auto& c : cases) {
        TestExecutable layout;
        layout.versionStrings = c.strings;
        ASSERT_TRUE(winshim::testing::writeTestExecutable(file(c.file), layout));
        const QString path = QString::fromStdString(file(c.file));
        // The path climbs out of the file itself, as in tmp/bare.exe/../bare.exe, which cleans to
        // tmp/bare.exe.
        const Application app = applicationFromPath(QDir::toNativeSeparators(path) + "/../" + QString(c.file));
        EXPECT_EQ(app.name, c.name) << c.file;
    }
    // Uses described.exe as the loop above left it; the doubled slash and the "./" must be gone
    // from the stored path.
    const QString messy = QString::fromStdString(coretest::root()) + "//tmp/./described.exe";
    const Application app = applicationFromPath(messy);
    EXPECT_EQ(app.path, QString::fromStdString(file("described.exe")));
    EXPECT_EQ(app.icon, app.path);
    EXPECT_EQ(app.iconIndex, 0);
    EXPECT_EQ(fileVersionString(QString::fromStdString(file("missing.exe")), "FileDescription"), "");
}

TEST(SystemInfoTest, IconsAt48PixelsOrTheDefaultApplicationIcon) {
    TestExecutable layout;
    // The index given to exeIcon picks a group: 0 is the 48-pixel red icon, 1 the 16-pixel green
    // one, which has to grow threefold.
    layout.iconGroups = {{solid(48, 0xFFFF0000u)}, {solid(16, 0xFF00FF00u)}};
    ASSERT_TRUE(winshim::testing::writeTestExecutable(file("icons.exe"), layout));
    const QString path = QString::fromStdString(file("icons.exe"));

    const QImage red = exeIcon(path, 0).toImage();
    EXPECT_EQ(red.size(), QSize(48, 48));
    EXPECT_EQ(red.pixel(10, 10), 0xFFFF0000u);
    const QImage green = exeIcon(path, 1).toImage();
    EXPECT_EQ(green.size(), QSize(48, 48)) << "a smaller icon is scaled";
    EXPECT_EQ(green.pixel(24, 24), 0xFF00FF00u);

    const QImage fallback = QtWin::fromHICON(LoadIconW(nullptr, IDI_APPLICATION)).toImage();
    // Two null images compare equal, so without this check the comparisons below could pass with
    // no icon at all.
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(exeIcon(path, 5).toImage(), fallback) << "an index beyond the icons";
    EXPECT_EQ(exeIcon(QString::fromStdString(file("missing.exe")), 0).toImage(), fallback);
    EXPECT_EQ(winshim::testing::liveIcons(), 0) << "every extracted icon handle is destroyed";
}

TEST(SystemInfoTest, OpenInExplorerStartsTheFileManagerWithTheNativePath) {
    const std::string bin = coretest::root() + "/bin";
    QDir().mkpath(QString::fromStdString(bin));
    const std::string record = coretest::root() + "/explorer-args.txt";
    {
        // The inner scope closes the script before it is run; an open stream could leave it
        // unflushed or busy.
        std::ofstream script(bin + "/explorer.exe");
        // Writes one argument per line, so a path split at its space would leave "/some/logs" on
        // the first line. The rename makes the record appear whole, since the test waits just for
        // the file to exist.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".tmp' && mv '" << record << ".tmp' '" << record
               << "'\n";
    }
    // A file made by a stream is not executable, and the shell must also be able to read the
    // script.
    QFile::setPermissions(QString::fromStdString(bin + "/explorer.exe"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    const std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    openInExplorer("/some/logs folder");
    // The script runs in another process, so PATH is put back after the record appears or the wait
    // gives up; with no record, the line read stays empty and the check fails.
    tkxtest::spinUntil([&] { return QFile::exists(QString::fromStdString(record)); });
    ::setenv("PATH", oldPath.c_str(), 1);
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "/some/logs folder");
}

}  // namespace

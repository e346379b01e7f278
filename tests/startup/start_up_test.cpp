// Start-up as a program runs it (a driver with the real sequence): the hand-over of a
// second start before anything is built, the messages the running instance takes, the
// program's mutex, the log lines, and the exit code of a start whose services fail.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>

#include <regex>

#include "AppTestEnvironment.h"
#include "singleapp/SingleInstance.h"
#include "startup/StartUp.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing/mutex.h"

using namespace std::chrono_literals;

namespace {

std::string log() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/logs/Talvex VPN.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(StartUp, ASecondStartHandsOverBeforeBuildingAnything) {
    tkxtest::ChildProcess first;
    first.start(STARTUP_DRIVER, {});
    ASSERT_TRUE(first.waitForOutput("ready", 20s)) << first.output();
    EXPECT_TRUE(winshim::testing::namedMutexExists(startup::kProgramMutexName));
    // Info lines reach the file within the second's flush.
    const std::regex versionLine(R"(\[info\] Application version: "4\.1\.24" , build = "[0-9a-f]{7}")");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return std::regex_search(log(), versionLine); }, 20s)) << log();

    const auto second = tkxtest::runProcess(STARTUP_DRIVER, {}, 20s);
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("application made"), std::string::npos);
    EXPECT_EQ(second.out.find("services built"), std::string::npos) << "no daemon handshake, no service";
    EXPECT_TRUE(first.waitForOutput("raised", 10s)) << first.output();
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("Message received \"RiseUp\""); }, 20s)) << log();
    EXPECT_TRUE(logHas("[info] Attempt to send message to the primary process"));

    // Any other text is logged and otherwise ignored.
    SingleInstance other(QFileInfo(STARTUP_DRIVER).canonicalFilePath());
    ASSERT_TRUE(other.isRunning());
    EXPECT_TRUE(other.sendMessage("hello", 5000));
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("Message received \"hello\""); }, 20s));
    EXPECT_EQ(count(first.output(), "raised"), 1);

    first.terminate();
    first.wait(10s);
    EXPECT_FALSE(winshim::testing::namedMutexExists(startup::kProgramMutexName)) << "gone with the program";
}

TEST(StartUp, TheWindowIconHoldsEverySizeAndTheLogoIsStaged) {
    startup::initResources();
    const QIcon icon(QStringLiteral(":/Resources/AppIcon.ico"));
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {256, 256}}));
    // Drawn, not blank: the corner is clear and the middle is not.
    const QImage large = icon.pixmap(256, 256).toImage();
    EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(large.pixel(128, 128)), 255);
    EXPECT_EQ(QImage(QString::fromStdString(tkxtest::appDir() + "/logo.png")).size(), QSize(256, 256));
}

TEST(StartUp, AStartWhoseServicesFailEndsWithTheirCode) {
    const auto run = tkxtest::runProcess(STARTUP_DRIVER, {}, 20s, {{"DRIVER_SERVICES_EXIT", "1"}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("services built"), std::string::npos);
    EXPECT_EQ(run.out.find("ready"), std::string::npos);
}

}  // namespace

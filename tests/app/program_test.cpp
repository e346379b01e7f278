// TalvexVPN as a program, started from the staged application folder: a start without the
// daemon, and a start with a stored session against the simulators, where it signs in, runs
// the receiver over its link, answers pushes, raises itself for a second start and leaves no
// receiver behind when it ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "AppTestEnvironment.h"
#include "ProgramUnderTest.h"
#include "PushSimulator.h"
#include "SimDaemon.h"
#include "WebSimProcess.h"
#include "common/requests.h"
#include "rx/rxqt.h"
#include "settings/ISettingsRepository.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"
#include "winshim/mutex.h"

using namespace std::chrono_literals;

namespace {

using programtest::logHas;
using programtest::programLog;
using programtest::runningReceivers;

const std::string kProgram = programtest::program();

// The program on the test's X display (a virtual one under `make test`), as a user sees it.
std::map<std::string, std::string> programEnvironment() { return programtest::displayEnvironment(); }

TEST(Program, WithoutTheDaemonEndsWithCodeOne) {
    const auto run = tkxtest::runProcess(kProgram, {}, 60s, programEnvironment());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(logHas("initializeGrpcChannel error occured:")) << programLog();
    EXPECT_FALSE(logHas("Tkx: User is")) << "no service and no page was built";
}

// Files a damaged disk or a kill left behind never stop a start: a settings file whose value
// would make Qt's reader ask for gigabytes (it ended the program) is kept aside and the
// defaults serve; the archive folder of an upload a kill cut short goes.
TEST(Program, ADamagedSettingsFileAndAnAbandonedUploadDoNotStopTheStart) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(QDir().mkpath(data + "/logs-upload-Qw3rTy"));
    std::ofstream((data + "/logs-upload-Qw3rTy/logs.zip").toStdString()) << "PK";
    const std::string damaged = "[General]\nzzz=@Variant(\\0\\0\\0\\t^\\0\\0)\n";
    std::ofstream((data + "/settings.ini").toStdString(), std::ios::binary) << damaged;

    const auto run = tkxtest::runProcess(kProgram, {}, 60s, programEnvironment());
    EXPECT_FALSE(run.crashed) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const QStringList kept = QDir(data).entryList({"settings.ini.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(data + "/" + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll().toStdString(), damaged);
    const std::string log = programLog();
    const auto warning = log.find("[warning] The settings file ");
    ASSERT_NE(warning, std::string::npos) << log;
    EXPECT_NE(log.find("is damaged", warning), std::string::npos) << log;
    EXPECT_EQ(log.find("[warning] The settings file ", warning + 1), std::string::npos) << "logged once\n" << log;
    EXPECT_FALSE(QFileInfo::exists(data + "/logs-upload-Qw3rTy"));
    QFile::remove(data + "/" + kept.first());
}

// A locale the environment names but the computer does not have (it ended the program with
// 134 on its first file name) leaves the program on the C locale with one warning in its log.
TEST(Program, ALocaleThatIsNotInstalledFallsBackToCWithOneWarning) {
    auto env = programEnvironment();
    env["LC_ALL"] = "";
    env["LC_CTYPE"] = "";
    env["LANG"] = "xx_ZZ.UTF-8";
    const auto run = tkxtest::runProcess(kProgram, {}, 60s, env);
    EXPECT_FALSE(run.crashed) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << "no daemon, as before\n" << run.out << run.err;
    const std::string log = programLog();
    const std::string warning = "[warning] The locale named by LANG=xx_ZZ.UTF-8 is not installed; using the C";
    const auto at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << "logged once\n" << log;
    EXPECT_TRUE(logHas("initializeGrpcChannel error occured:")) << "the start went on\n" << log;
}

// A registry whose lock file cannot be opened (a folder in its place, which root cannot open
// either) is an error code to the program, never an end before its first log line: it starts,
// logs that its settings key cannot be opened, and goes on to its daemon check.
TEST(Program, WithAnUnopenableRegistryStartsAndLogsIt) {
    tkxtest::TempDir root;
    ASSERT_EQ(::mkdir((root.path() + "/registry.lock").c_str(), 0700), 0);
    auto env = programEnvironment();
    env["WINSHIM_ROOT"] = root.path();
    const auto run = tkxtest::runProcess(kProgram, {}, 60s, env);
    EXPECT_FALSE(run.crashed) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(logHas("QSettings: cannot open the registry key \"HKEY_CURRENT_USER\\Software\\TalvexVPN"))
        << programLog();
}

TEST(Program, WithAStoredSessionSignsInAnswersPushesAndRaisesItselfForASecondStart) {
    const auto& ca = tkxtest::TestCa::instance();
    SimDaemon daemon;
    daemon.start({"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"});
    auto& web = repotest::WebSimProcess::instance();
    pushsim::PushSimulator push(ca.serverCertPath(), ca.serverKeyPath());
    std::map<std::string, std::string> env = programEnvironment();
    programtest::pointAtSimulators(env, web, push);

    // The session a sign-in on the page stored before the program ended.
    requests::setCaBundlePath(ca.caBundlePath());
    ASSERT_TRUE(programtest::signedInSession(web, apptest::mainThread())) << "the sign-in stored no session";
    web.reset();

    tkxtest::ChildProcess program;
    program.start(kProgram, {}, env);
    // Signed in from the stored session: the receiver registers its token over its link.
    const auto registered = [&web] {
        return web.jq("[.[] | select(.path==\"/register-push\")] | length", web.requestsJson()) != "0";
    };
    ASSERT_TRUE(tkxtest::spinUntil(registered, 90s)) << program.output() << programLog();
    // Info lines reach the file within the second's flush.
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("Tkx: User is logged!"); }, 20s)) << programLog();
    EXPECT_EQ(runningReceivers(), 1);
    ASSERT_TRUE(push.mcs().waitForLogins(1, 30s)) << programLog();
    // The account's feed is checked over TLS, trusting the roots the emulated machine trusts.
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("[updater] version ") || logHas("[updater] no newer"); }, 30s))
        << programLog();
    EXPECT_FALSE(logHas("[updater] update check failed")) << programLog();

    // A push that asks for the locations again: the configuration is fetched.
    web.reset();
    push.push(R"({"data":{"event":"refresh_locations"}})");
    EXPECT_TRUE(tkxtest::spinUntil(
        [&web] { return web.jq("[.[] | select(.path==\"/hosts-win\")] | length", web.requestsJson()) != "0"; }, 30s))
        << programLog();

    // A second start hands over to the running one and ends at once.
    const auto second = tkxtest::runProcess(kProgram, {}, 30s, env);
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("Message received \"RiseUp\""); }, 10s)) << programLog();

    // When the program ends, its receiver ends with the link.
    program.terminate();
    EXPECT_GE(program.wait(20s), 0);
    EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << program.output();
    EXPECT_TRUE(tkxtest::spinUntil([] { return runningReceivers() == 0; }, 20s));
    EXPECT_TRUE(push.violations().empty());
}

TEST(Restarter, StartsTheProgramAgainOnlyOnceItHasEnded) {
    // The stand-in restarter of the application folder, as `make run` uses it: it records how
    // it was started, waits for the running program (its named mutex) to end, then becomes it.
    tkxtest::TempDir dir;
    const std::string program = dir.file("program");
    const std::string marker = dir.file("started");
    std::ofstream(program) << "#!/bin/sh\necho \"$$\" > '" << marker << "'\n";
    ::chmod(program.c_str(), 0755);
    const std::string record = dir.file("restarter.log");
    HANDLE running = CreateMutexA(nullptr, FALSE, "34CFA676-F465-441A-94FE-63C10D019D7D");
    ASSERT_NE(running, nullptr);

    tkxtest::ChildProcess restarter;
    restarter.start(tkxtest::appDir() + "/tkxrestarter", {"--app", program},
                    {{"TKX_RESTARTER_RELAUNCH", "1"}, {"TKX_RESTARTER_LOG", record}});
    ASSERT_TRUE(tkxtest::spinUntil([&] { return QFile::exists(QString::fromStdString(record)); }, 10s));
    // Time for several of the restarter's checks of the mutex, 100 ms apart: each finds it held.
    tkxtest::spinFor(500ms);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker))) << "not while the program still runs";

    CloseHandle(running);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return QFile::exists(QString::fromStdString(marker)); }, 10s));
    EXPECT_EQ(restarter.wait(10s), 0);
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[\"--app\",\"" + program + "\"]");
    std::ifstream pid(marker);
    int started = 0;
    pid >> started;
    EXPECT_EQ(started, restarter.pid()) << "the restarter became the program";
}

}  // namespace

// This program's own entry, so that no library's entry is linked in its place.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The program `tkxfb` as the GUI starts it: one instance per user, its
// command line and its log file.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <signal.h>

#include "testsupport/HttpsServer.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"

using namespace std::chrono_literals;

namespace {

const char kSecondInstance[] = "Attempt to send message to the primary process";

class Program : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // A private runtime folder: the instance lock of these runs is theirs alone.
        env["XDG_RUNTIME_DIR"] = runtime.path().toStdString();
        program = tkxtest::appDir() + "/tkxfb";
        ASSERT_TRUE(QFile::exists(QString::fromStdString(program))) << program;
    }

    std::unique_ptr<tkxtest::ChildProcess> start(const QStringList& args) {
        auto p = std::make_unique<tkxtest::ChildProcess>();
        p->start(program, arguments(args), env);
        return p;
    }

    // Runs to the end; the output is stdout and stderr together.
    std::pair<int, QString> run(const QStringList& args) {
        const auto r = tkxtest::runProcess(program, arguments(args), 60s, env);
        EXPECT_FALSE(r.timedOut) << r.describe();
        return {r.exitCode, QString::fromStdString(r.out + r.err)};
    }

    static std::vector<std::string> arguments(const QStringList& args) {
        std::vector<std::string> out;
        for (const QString& a : args) out.push_back(a.toStdString());
        return out;
    }

    QTemporaryDir runtime;
    QTemporaryDir work;
    std::map<std::string, std::string> env;
    std::string program;
};

TEST_F(Program, SecondInstanceSendsNothingAndExitsZero) {
    // A push service that never answers the check-in keeps the primary busy
    // registering (for up to the request's 10 s time-out) while the others start.
    tkxtest::HttpsServer pushService;
    tkxtest::ScriptedReply never;
    never.hang = true;
    pushService.reply("POST", "/checkin", never);
    env["TKXFB_PUSH_HTTPS_PORT"] = std::to_string(pushService.port());
    env["TKXFB_PUSH_CA_BUNDLE"] = tkxtest::TestCa::instance().caBundlePath();
    const QStringList args{"--standalone", "--settingsIni=" + work.filePath("tkxfb.ini")};
    auto first = start(args);
    auto second = start(args);
    // Whichever started second ends at once; the other keeps running.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !first->running() || !second->running(); }, 30s))
        << "first: " << first->describe() << "\nsecond: " << second->describe();
    tkxtest::ChildProcess* ended = second->running() ? first.get() : second.get();
    tkxtest::ChildProcess* running = ended == second.get() ? first.get() : second.get();
    // Held stopped, the primary keeps its instance lock however slow the machine is,
    // instead of giving up on the silent push service after its time-out.
    running->sendSignal(SIGSTOP);
    EXPECT_EQ(ended->wait(10s), 0) << ended->describe();
    EXPECT_NE(ended->output().find(kSecondInstance), std::string::npos) << ended->output();
    EXPECT_TRUE(running->running()) << running->describe();

    // A later start while it runs ends the same way.
    const auto [code, output] = run({"--standalone"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.contains(kSecondInstance));
    EXPECT_TRUE(running->running()) << running->describe();
    running->kill();
    EXPECT_EQ(running->wait(10s), 128 + SIGKILL);
    // Standalone runs never open a log file.
    EXPECT_TRUE(QDir(work.path()).entryList({"*.log"}).isEmpty());
}

TEST_F(Program, CommandLineErrorsEndWithCodeOne) {
    for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--logFolder"}, QStringList{"--help"}}) {
        const auto [code, output] = run(args);
        EXPECT_EQ(code, 1) << args.join(' ').toStdString() << ": " << output.toStdString();
        EXPECT_FALSE(output.isEmpty()) << args.join(' ').toStdString();
    }
}

TEST_F(Program, LogFolderGivenInQuotesAsTheGuiPassesIt) {
    const QString folder = work.filePath("logs");
    const QString settings = work.filePath("tkxfb.ini");
    const auto [code, output] =
        run({"--logFolder=\"" + folder + "\"", "--serverName=1", "--settingsIni=\"" + settings + "\""});
    // Without its link to the GUI this build logs why and stops.
    EXPECT_EQ(code, 1) << output.toStdString();
    QFile log(folder + "/tkxfb.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << output.toStdString();
    EXPECT_TRUE(QString::fromUtf8(log.readAll())
                    .contains(QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\]\[warning\] )")));

    // A log file that cannot be opened ends the program before anything else.
    QFile blocker(work.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto [failed, why] = run({"--logFolder=" + work.filePath("blocked"), "--serverName=1"});
    EXPECT_NE(failed, 0);
    EXPECT_TRUE(why.contains("log")) << why.toStdString();
}

}  // namespace

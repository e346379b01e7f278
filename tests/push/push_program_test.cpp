// The program `tkxfb` as the GUI starts it: one instance per user, its
// command line and its log file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

#include "testsupport/HttpsServer.h"
#include "testsupport/TestCa.h"

namespace {

const char kSecondInstance[] = "Attempt to send message to the primary process";

class Program : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // A private runtime folder: the instance lock of these runs is theirs alone.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        program = qEnvironmentVariable("TKX_APP_DIR") + "/tkxfb";
        ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    }

    std::unique_ptr<QProcess> start(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Runs to the end; the output is stdout and stderr together.
    std::pair<int, QString> run(const QStringList& args) {
        auto p = start(args);
        EXPECT_TRUE(p->waitForFinished(20000));
        return {p->exitCode(), QString::fromUtf8(p->readAll())};
    }

    QTemporaryDir runtime;
    QTemporaryDir work;
    QProcessEnvironment env;
    QString program;
};

TEST_F(Program, SecondInstanceSendsNothingAndExitsZero) {
    // A push service that never answers the check-in keeps the primary busy
    // registering (for up to the request's 10 s time-out) while the others start.
    tkxtest::HttpsServer pushService;
    tkxtest::ScriptedReply never;
    never.hang = true;
    pushService.reply("POST", "/checkin", never);
    env.insert("TKXFB_PUSH_HTTPS_PORT", QString::number(pushService.port()));
    env.insert("TKXFB_PUSH_CA_BUNDLE", QString::fromStdString(tkxtest::TestCa::instance().caBundlePath()));
    const QStringList args{"--standalone", "--settingsIni=" + work.filePath("tkxfb.ini")};
    auto first = start(args);
    auto second = start(args);
    // Whichever started second ends at once; the other keeps running.
    QProcess* ended = nullptr;
    // waitForFinished, not state(): it also collects the output of an ended process.
    for (int i = 0; i < 600 && !ended; ++i) {
        if (second->waitForFinished(25)) {
            ended = second.get();
        } else if (first->waitForFinished(25)) {
            ended = first.get();
        }
    }
    ASSERT_NE(ended, nullptr);
    QProcess* running = ended == second.get() ? first.get() : second.get();
    // Held stopped, the primary keeps its instance lock however slow the machine is,
    // instead of giving up on the silent push service after its time-out.
    ASSERT_EQ(::kill(static_cast<pid_t>(running->processId()), SIGSTOP), 0);
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(ended->readAll()).contains(kSecondInstance));
    EXPECT_FALSE(running->waitForFinished(300));
    EXPECT_EQ(running->state(), QProcess::Running);

    // A later start while it runs ends the same way.
    const auto [code, output] = run({"--standalone"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(output.contains(kSecondInstance));
    EXPECT_EQ(running->state(), QProcess::Running);
    running->kill();
    running->waitForFinished(10000);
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

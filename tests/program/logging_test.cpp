// The program's log: the rotating file, Qt's messages at their levels (debug dropped unless Dev
// mode is on), dropped errors, the fallback to standard output when the file cannot be made,
// and the rotated files' names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "AppTestEnvironment.h"
#include "common/debug_log.h"
#include "common/dropped_error.h"
#include "common/log_secrets.h"
#include "common/qt_message_log.h"
#include "program/Logging.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's log in `folder` as the default logger, Qt's messages through the program's
// handler; `text()` ends both and reads the file.
class ProgramLog {
 public:
    explicit ProgramLog(std::string folder)
        : folder_(std::move(folder)),
          logger_(createLogger("Talvex VPN", folder_, kLogPattern, kLogFileBytes, kLogRotatedFiles)),
          previous_(spdlog::default_logger()) {
        if (!logger_) return;
        spdlog::set_default_logger(logger_);
        collector_ = qInstallMessageHandler(qt_message_log::handler);
    }
    ~ProgramLog() { end(); }
    bool opened() const { return logger_ != nullptr; }
    std::string text() {
        end();
        return readFile(folder_ + "/Talvex VPN.log");
    }

 private:
    void end() {
        if (!logger_ || ended_) return;
        ended_ = true;
        qInstallMessageHandler(collector_);
        spdlog::set_default_logger(previous_);
        logger_->flush();
        spdlog::drop("Talvex VPN");
    }
    std::string folder_;
    std::shared_ptr<spdlog::logger> logger_, previous_;
    QtMessageHandler collector_ = nullptr;
    bool ended_ = false;
};

TEST(Logging, QtMessagesReachTheFileAtTheirLevels) {
    tkxtest::TempDir dir;
    ProgramLog log(dir.path() + "/made/for/the/log");
    ASSERT_TRUE(log.opened());
    qDebug() << "a debug line";
    qInfo() << "an info line";
    qWarning() << "a warning line";
    qCritical() << "a critical line";

    const std::string text = log.text();
    const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\])";
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[info\] an info line\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[warning\] a warning line\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(\[critical\] a critical line\n)"))) << text;
    EXPECT_EQ(text.find("debug"), std::string::npos);
}

// A dropped error is in the log as the program keeps it (info and up); Dev mode adds the debug
// lines, in this log and in that of the receiver the program starts afterwards.
TEST(Logging, DroppedErrorsAreKeptAndDevModeAddsTheDebugLines) {
    tkxtest::TempDir dir;
    ProgramLog log(dir.path());
    ASSERT_TRUE(log.opened());
    dropped_error::setClockForTesting({});
    dropError("The flags")(std::make_exception_ptr(std::runtime_error("no route")));
    qDebug() << "quiet before";
    spdlog::debug("quiet before too");
    setDebugLogging(true);
    EXPECT_EQ(qgetenv(kDebugLogVariable), "1");
    qDebug() << "said in Dev mode";
    spdlog::debug("also said in Dev mode");
    setDebugLogging(false);
    EXPECT_EQ(qgetenv(kDebugLogVariable), "0");
    qDebug() << "quiet after";

    const std::string text = log.text();
    EXPECT_NE(text.find("[info] The flags failed: no route\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[debug] said in Dev mode\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[debug] also said in Dev mode\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("quiet"), std::string::npos) << text;
}

// Secrets are masked in the file whoever writes the line: Qt reporting a link it could not open
// (the session token in its query), a header, a tunnel key, a token the program registered.
TEST(Logging, SecretsNeverReachTheFile) {
    tkxtest::TempDir dir;
    ProgramLog log(dir.path());
    ASSERT_TRUE(log.opened());
    log_secrets::registerSecret("session-9f8e7d6c5b4a");
    qWarning("Unable to detect a web browser to launch '%s'",
             "https://pay.tkx.test/subscribe?token=url-tok-123456&platform=win&lang=en");
    qInfo() << "Authorization: Bearer hdr-tok-123456";
    qInfo().noquote() << "[Interface]\nPrivateKey = cfg-key-123456=\nAddress = 10.0.0.2/32";
    spdlog::warn("stored session-9f8e7d6c5b4a for later");
    const std::string text = log.text();
    log_secrets::forgetSecrets();

    for (const char* secret : {"url-tok-123456", "hdr-tok-123456", "cfg-key-123456", "session-9f8e7d6c5b4a"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_NE(text.find("[warning] Unable to detect a web browser to launch "
                        "'https://pay.t*******/subscribe?token=********&platform=win&lang=en'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[warning] stored ******** for later"), std::string::npos) << text;
    EXPECT_NE(text.find("Address = 10.0.0.2/32"), std::string::npos) << "the rest of a line stays\n" << text;
}

// The emulated system's registry cannot be reached (its lock is a folder): every read of the
// settings says so, dozens of times a second at the start. Each text is in the log once a minute,
// then with the count of its repeats; other warnings go on as they come.
TEST(Logging, ARepeatedWarningIsWrittenOnceAMinuteWithItsCount) {
    tkxtest::TempDir dir;
    const std::string root = dir.path() + "/winshim";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/registry.lock").c_str(), 0700), 0);
    const QByteArray previousRoot = qgetenv("WINSHIM_ROOT");
    qputenv("WINSHIM_ROOT", QByteArray::fromStdString(root));
    const auto start = std::chrono::steady_clock::now();
    std::chrono::seconds elapsed{0};
    qt_message_log::setClockForTesting([&] { return start + elapsed; });
    std::string text;
    {
        ProgramLog log(dir.path() + "/logs");
        ASSERT_TRUE(log.opened());
        ProdSettingsRepository settings;
        for (int i = 0; i < 50; ++i) {
            settings.scale();
            settings.deviceCode();
            qWarning() << "another warning" << i % 2;
        }
        elapsed = qt_message_log::kQuietTime;
        settings.scale();
        qInfo() << "an info line that repeats";
        qInfo() << "an info line that repeats";
        text = log.text();
    }
    qt_message_log::setClockForTesting({});
    qputenv("WINSHIM_ROOT", previousRoot);

    const std::string warning =
        R"(\[warning\] QSettings: cannot open the registry key "HKEY_CURRENT_USER\\[^"]+" \(error \d+\))";
    const auto count = [&text](const std::string& pattern) {
        const std::regex re(pattern);
        return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
    };
    EXPECT_EQ(count(warning + "\n"), 2) << "once in each minute\n" << text;
    EXPECT_EQ(count(warning + R"( \(99 more times within a minute\)\n)"), 1) << text;
    EXPECT_EQ(count(R"(\[warning\] another warning [01]\n)"), 2) << text;
    EXPECT_EQ(count(R"(\[warning\] another warning [01] \(24 more times within a minute\)\n)"), 2) << text;
    EXPECT_EQ(count(R"(\[info\] an info line that repeats\n)"), 2) << text;
}

TEST(Logging, ALogThatCannotBeOpenedGoesToStandardOutput) {
    tkxtest::TempDir dir;
    const std::string out = dir.file("stdout.txt");
    // A folder inside a plain file can be made by nobody, not even by root.
    std::ofstream(dir.file("plain")) << "x";
    const auto end = tkxtest::runForked([&] {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        auto logger =
            createLogger("Talvex VPN", dir.file("plain") + "/logs", kLogPattern, kLogFileBytes, kLogRotatedFiles);
        if (logger) logger->info("then the program's lines");
        if (logger) logger->flush();
    });
    EXPECT_TRUE(end.exited);
    const std::string text = readFile(out);
    const std::string firstLine = text.substr(0, text.find('\n'));
    EXPECT_NE(firstLine.find("Cannot create logger for name: Talvex VPN with error: "), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\[[^\]]+\]\[info\] then the program's lines)"))) << text;
}

// The log holds the e-mail, the endpoints and what the service said: its folder is the owner's
// alone and so is every file of it, the ones an earlier run left open to others and the ones
// the rotation makes.
TEST(Logging, TheFolderAndEveryFileAreTheOwnersAlone) {
    tkxtest::TempDir dir;
    const std::string folder = dir.path() + "/logs";
    const auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    ::mkdir(folder.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    for (const char* name : {"/Talvex VPN.log", "/Talvex VPN.1.log"}) {
        std::ofstream(folder + name) << "an earlier run\n";
        ::chmod((folder + name).c_str(), 0644);
    }
    auto logger = createLogger("Talvex VPN", folder, kLogPattern, 300, 2);
    ASSERT_TRUE(logger);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder + "/Talvex VPN.log"), 0600u);
    EXPECT_EQ(mode(folder + "/Talvex VPN.1.log"), 0600u);
    for (int i = 0; i < 40; ++i) logger->info("line {} of enough length to fill a file", i);
    logger->flush();
    spdlog::drop("Talvex VPN");
    const QStringList files = QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 3);
    for (const QString& name : files) EXPECT_EQ(mode(folder + "/" + name.toStdString()), 0600u) << name.toStdString();

    // A folder made for the log is the owner's from the start.
    const std::string made = dir.path() + "/made/logs";
    auto fresh = createLogger("Talvex VPN", made, kLogPattern, kLogFileBytes, kLogRotatedFiles);
    ASSERT_TRUE(fresh);
    spdlog::drop("Talvex VPN");
    EXPECT_EQ(mode(made), 0700u);
    EXPECT_EQ(mode(made + "/Talvex VPN.log"), 0600u);
}

TEST(Logging, RotatedFilesCarryAnIndexBeforeTheExtension) {
    tkxtest::TempDir dir;
    auto logger = createLogger("Talvex VPN", dir.path(), kLogPattern, 300, 2);
    ASSERT_TRUE(logger);
    for (int i = 0; i < 40; ++i) logger->info("line {} of enough length to fill a file", i);
    logger->flush();
    spdlog::drop("Talvex VPN");
    const QStringList files = QDir(dir.qpath()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"Talvex VPN.1.log", "Talvex VPN.2.log", "Talvex VPN.log"}));
}

}  // namespace

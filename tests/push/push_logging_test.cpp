// The receiver's log file: Qt messages routed into a rotating spdlog file with
// the program's pattern, warnings flushed at once, debug messages dropped.
#include "Logging.h"
#include "common/log_secrets.h"
#include "testsupport/SpinUntil.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

namespace {

QString readLog(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(ReceiverLog, LevelsPatternFlushingAndRotation) {
    QCoreApplication::setApplicationName("tkxfb");
    QTemporaryDir dir;
    const QString folder = dir.filePath("logs");
    setupLogging(folder);
    qInstallMessageHandler(qtMessageHandler);
    const QString path = folder + "/tkxfb.log";

    qDebug() << "debug line";
    qInfo() << "info line";
    qWarning("warning line {} 100%% {0}");
    // Warnings reach the file at once, taking what came before with them.
    QString log = readLog(path);
    const QRegularExpression line(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\]\[warning\] warning line \{\} 100% \{0\}$)",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
    EXPECT_TRUE(log.contains("][info] info line")) << log.toStdString();
    EXPECT_FALSE(log.contains("debug line"));

    // Info alone is written by the periodic flusher.
    qInfo() << "later info";
    tkxtest::spinUntil([&] { return readLog(path).contains("later info"); }, std::chrono::seconds(15));
    EXPECT_TRUE(readLog(path).contains("][info] later info"));

    qCritical() << "critical line";
    EXPECT_TRUE(readLog(path).contains("][critical] critical line"));

    const QString filler(1000, QLatin1Char('x'));
    for (int i = 0; i < 400; ++i) qInfo().noquote() << filler;
    spdlog::default_logger()->flush();
    EXPECT_TRUE(QFile::exists(folder + "/tkxfb.1.log"));
    EXPECT_LE(QFile(path).size(), 307200);
    // The folder and every file of the log, the rotated one too, are the owner's alone.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& p : {folder, path, folder + "/tkxfb.1.log"})
        EXPECT_EQ(QFile::permissions(p) & others, QFileDevice::Permissions()) << p.toStdString();

    // Secrets are masked whoever writes the line: the receiver's credentials once known, and
    // values by their names.
    log_secrets::registerSecret("fcm-token-5a6b7c8d");
    qWarning() << "registration replied token=reply-tok-1234 for fcm-token-5a6b7c8d";
    spdlog::warn("Authorization: key=srv-key-1234");
    spdlog::default_logger()->flush();
    log = readLog(path);
    for (const char* secret : {"fcm-token-5a6b7c8d", "reply-tok-1234", "srv-key-1234"})
        EXPECT_FALSE(log.contains(secret)) << secret << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("registration replied token=******** for ********")) << log.toStdString();
    log_secrets::forgetSecrets();

    qInstallMessageHandler(nullptr);
    spdlog::shutdown();
}

}  // namespace

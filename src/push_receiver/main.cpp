// Entry of the push-message receiver `tkxfb`: a console program that the GUI
// starts with its log folder, the port of its local server and the path of the
// receiver's settings file.
#include "Application.h"
#include "Logging.h"
#include "ReceiverConfig.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
  QCoreApplication::setOrganizationName(receiver_config::kOrganizationName);
  QCoreApplication::setOrganizationDomain(receiver_config::kOrganizationDomain);
  QCoreApplication::setApplicationName(receiver_config::kApplicationName);

  Application app(argc, argv);
  if (app.isRunning()) {
    // The running receiver needs nothing from a second one.
    qInfo() << "Attempt to send message to the primary process";
    return 0;
  }

  QCommandLineParser parser;
  const QCommandLineOption logFolderOption(QStringLiteral("logFolder"), QStringLiteral("unknown"),
                                           QStringLiteral("logFolder"));
  const QCommandLineOption serverNameOption(QStringLiteral("serverName"), QStringLiteral("unknown"),
                                            QStringLiteral("serverName"));
  const QCommandLineOption settingsIniOption(QStringLiteral("settingsIni"), QStringLiteral("unknown"),
                                             QStringLiteral("settingsIni"));
  const QCommandLineOption standaloneOption(QStringLiteral("standalone"), QStringLiteral("unknown"));
  parser.addOption(logFolderOption);
  parser.addOption(serverNameOption);
  parser.addOption(settingsIniOption);
  parser.addOption(standaloneOption);
  parser.process(app);

  QString logFolder = parser.value(logFolderOption);
  const int guiPort = parser.value(serverNameOption).toInt(nullptr, 10);
  const QString settingsIni = parser.value(settingsIniOption);
  const bool standalone = parser.isSet(standaloneOption);

  if (!standalone) {
    logFolder.remove(QLatin1Char('"'));
    try {
      setupLogging(logFolder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tkxfb: cannot open the log file: %s\n", e.what());
      return 1;
    }
    qInstallMessageHandler(qtMessageHandler);
  }

  // The push manager (registration, the push connection and the link to the
  // GUI) is not part of this build yet: only a standalone run is possible.
  Q_UNUSED(guiPort);
  Q_UNUSED(settingsIni);
  if (!standalone) {
    qWarning() << "tkxfb: the link to the GUI is not available in this build";
    return 1;
  }
  return app.exec();
}

// Qt's own messages (qDebug, qWarning, QML warnings, ...) into the program's log: every program
// that writes a log installs this one handler, so that all of them log Qt's lines alike.
#pragma once

#include <QString>
#include <QtGlobal>

namespace qt_message_log {

// For qInstallMessageHandler: debug, info, warning, critical and fatal messages go to spdlog's
// default logger at debug, info, warning, critical and critical level. A line its level drops
// (debug outside Dev mode) is dropped before its text is converted.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace qt_message_log

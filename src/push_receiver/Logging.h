// The receiver's log: a rotating file written through spdlog, fed by Qt's
// message handler, with secrets masked in every line. Debug lines are kept only when
// the GUI started the receiver in its Dev mode (kDebugLogVariable).
#pragma once

#include <QString>
#include <QtGlobal>

// Opens "<folder>/<application name>.log" (300 KiB, 5 rotated files) as
// spdlog's default logger at info level (debug with kDebugLogVariable "1"),
// flushed at once for warnings and every 2 s otherwise. Throws
// spdlog::spdlog_ex when the file cannot be opened.
void setupLogging(const QString& logFolder);

// Qt's message handler: debug, info, warning, critical and fatal messages go to
// the default logger at debug, info, warning, critical and critical level (where
// its level drops debug lines).
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

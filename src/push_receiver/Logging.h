// The receiver's log: a rotating file written through spdlog, fed by Qt's
// message handler (debug messages are dropped), with secrets masked in every line.
#pragma once

#include <QString>
#include <QtGlobal>

// Opens "<folder>/<application name>.log" (300 KiB, 5 rotated files) as
// spdlog's default logger, flushed at once for warnings and every 2 s
// otherwise. Throws spdlog::spdlog_ex when the file cannot be opened.
void setupLogging(const QString& logFolder);

// Qt's message handler: info, warning, critical and fatal messages go to the
// default logger unchanged; debug messages go nowhere.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Qt's own messages (qDebug, qWarning, QML warnings, ...) into the program's log: every program
// that writes a log installs this one handler, so that all of them log Qt's lines alike.
#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace qt_message_log {

// For qInstallMessageHandler: debug, info, warning, critical and fatal messages go to spdlog's
// default logger at debug, info, warning, critical and critical level. A line its level drops
// (debug outside Dev mode) is dropped before its text is converted. A warning or critical
// message that repeats (Qt's settings that cannot open a registry key, at every read) does not
// fill the log: the same text is written at most once a minute, the times it came again within
// that minute counted, and the count written ("<text> (N more times within a minute)") by the
// first warning or critical message logged after that minute.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// How long a warning already written is only counted.
constexpr std::chrono::seconds kQuietTime{60};

// For tests: the clock that times the quiet minute (empty: the steady clock). Forgets every
// warning written so far, without writing their counts.
void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace qt_message_log

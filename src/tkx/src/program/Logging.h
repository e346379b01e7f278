// The program's log: one rotating file that spdlog and Qt's own messages both go to,
// with the line pattern of every program of the system. Secrets (passwords, tokens,
// keys, the push link's secret) are masked in every line on its way to the file.
#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

inline constexpr char kLogPattern[] = "[%Y-%m-%d %H:%M:%S:%e][%^%l%$] %v";
inline constexpr std::size_t kLogFileBytes = 1048576;
inline constexpr std::size_t kLogRotatedFiles = 5;

// A thread-safe rotating file logger named `name` writing `folder`/`name`.log, secrets masked
// (log_secrets::mask) in every line (the folder is made when missing; folder and files are
// kept to their owner), flushed at once from level warning up. When the file cannot be
// opened: a logger on standard output whose first line names the cause. Null only when
// neither can be made (a line on standard error says so).
std::shared_ptr<spdlog::logger> createLogger(const std::string& name, const std::string& folder,
                                             const std::string& pattern, std::size_t maxFileSize, std::size_t maxFiles);

// Qt's messages into the default logger: debug, info, warning, critical and fatal at debug,
// info, warning, critical and critical (debug lines are kept only in Dev mode).
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Dev mode's log: on, the default logger keeps debug lines too (spdlog's and Qt's), and the
// programs started from now on (the push receiver) get the same through kDebugLogVariable;
// off, the log keeps info and up, as it starts.
void setDebugLogging(bool on);

// Reserves OpenSSL's secure heap (16 MiB, blocks of 32 bytes) for key material; a
// failure is logged and the secure buffers then come from the ordinary heap.
void initOpenSslSecureHeap();

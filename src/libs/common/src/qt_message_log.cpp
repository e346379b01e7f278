/*
 * Routes Qt's messages to the default spdlog logger and holds back repeated warnings and critical
 * messages. Debug, info and fatal messages are written directly; the others pass through one
 * shared RepeatLimiter, which also hands back the counts of repeats whose quiet time is over.
 */
#include "common/qt_message_log.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/repeat_limiter.h"

namespace qt_message_log {

namespace {

RepeatLimiter& warnings() {
    static RepeatLimiter limiter(kQuietTime);
    return limiter;
}

}  // namespace

void handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    spdlog::level::level_enum level = spdlog::level::critical;
    switch (type) {
        case QtDebugMsg:
            level = spdlog::level::debug;
            break;
        case QtInfoMsg:
            level = spdlog::level::info;
            break;
        case QtWarningMsg:
            level = spdlog::level::warn;
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            level = spdlog::level::critical;
            break;
    }
    spdlog::logger* logger = spdlog::default_logger_raw();
    // Checked before the limiter, so a message the logger would drop is neither converted nor
    // counted.
    if (!logger->should_log(level)) return;
    const QByteArray utf8 = message.toUtf8();
    const spdlog::string_view_t text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // A fatal message ends the program: it is always written.
    if (level < spdlog::level::warn || type == QtFatalMsg) {
        logger->log(level, text);
        return;
    }
    // The level is part of what repeats: its one byte leads the key.
    std::string key(1, static_cast<char>(level));
    // The same text as a warning and as a critical message makes two keys, counted separately.
    key.append(text.data(), text.size());
    std::vector<RepeatLimiter::Count> counts;
    const bool write = warnings().pass(key, counts);
    // These counts can belong to other messages than the current one, so each is logged at the
    // level stored in its own key. They come out only when a later message reaches the limiter.
    for (const RepeatLimiter::Count& count : counts) {
        const auto countLevel = static_cast<spdlog::level::level_enum>(count.key[0]);
        logger->log(countLevel, "{} ({} more times within a minute)", std::string_view(count.key).substr(1),
                    count.more);
    }
    if (write) logger->log(level, text);
}

void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    warnings().setClockForTesting(std::move(clock));
}

}  // namespace qt_message_log

#include "common/qt_message_log.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <string>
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
    if (!logger->should_log(level)) return;
    const QByteArray utf8 = message.toUtf8();
    const std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // A fatal message ends the program: it is always written.
    if (level < spdlog::level::warn || type == QtFatalMsg) {
        logger->log(level, spdlog::string_view_t(text));
        return;
    }
    // The level is part of what repeats.
    const std::string key = std::to_string(static_cast<int>(level)) + ' ' + text;
    std::vector<RepeatLimiter::Count> counts;
    const bool write = warnings().pass(key, counts);
    for (const RepeatLimiter::Count& count : counts) {
        const std::size_t split = count.key.find(' ');
        const auto countLevel = static_cast<spdlog::level::level_enum>(std::stoi(count.key.substr(0, split)));
        logger->log(countLevel, "{} ({} more times within a minute)", count.key.substr(split + 1), count.more);
    }
    if (write) logger->log(level, spdlog::string_view_t(text));
}

void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    warnings().setClockForTesting(std::move(clock));
}

}  // namespace qt_message_log

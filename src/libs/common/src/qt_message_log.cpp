#include "common/qt_message_log.h"

#include <spdlog/spdlog.h>

#include <cstddef>

namespace qt_message_log {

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
    logger->log(level, spdlog::string_view_t(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace qt_message_log

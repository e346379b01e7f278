#include "Logging.h"

#include <QCoreApplication>

#include <spdlog/spdlog.h>

#include <string>
#include <type_traits>

#include "common/debug_log.h"
#include "common/masking_sink.h"
#include "common/private_log_file.h"

namespace {

constexpr std::size_t kMaxFileSize = 307200;
constexpr std::size_t kMaxFiles = 5;

// The log file name as spdlog takes it: wide text where file names are wide.
template <class Name = spdlog::filename_t>
Name toFileName(const QString& path) {
    if constexpr (std::is_same_v<Name, std::wstring>) {
        return path.toStdWString();
    } else {
        return path.toStdString();
    }
}

}  // namespace

void setupLogging(const QString& logFolder) {
    const QString appName = QCoreApplication::applicationName();
    const QString fileName = QStringLiteral("%1/%2.log").arg(logFolder, appName);
    // Every line has its secrets masked, whoever wrote it; the files are the owner's alone.
    auto logger = std::make_shared<spdlog::logger>(
        appName.toStdString(), std::make_shared<log_secrets::MaskingSink>(
                                   private_log_file::rotatingSink(toFileName(fileName), kMaxFileSize, kMaxFiles)));
    spdlog::initialize_logger(logger);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S:%e][%^%l%$] %v", spdlog::pattern_time_type::local);
    // Each line reaches the file as it is written, not by a timer that would wake the receiver
    // every two seconds while nothing happens.
    logger->flush_on(spdlog::level::trace);
    logger->set_level(qgetenv(kDebugLogVariable) == "1" ? spdlog::level::debug : spdlog::level::info);
    spdlog::set_default_logger(logger);
}

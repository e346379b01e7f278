#include "program/Logging.h"

#include <openssl/crypto.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/filesystem/path.hpp>

#include <iostream>

#include "common/debug_log.h"
#include "common/masking_sink.h"
#include "common/private_log_file.h"

namespace {

// A thread-safe logger named `name` over `sink`, with secrets masked in every line, made and
// registered as spdlog's own factories do (throws spdlog::spdlog_ex when the name is taken).
std::shared_ptr<spdlog::logger> maskedLogger(const std::string& name, std::shared_ptr<spdlog::sinks::sink> sink) {
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<log_secrets::MaskingSink>(std::move(sink)));
    spdlog::initialize_logger(logger);
    return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> createLogger(const std::string& name, const std::string& folder,
                                             const std::string& pattern, std::size_t maxFileSize,
                                             std::size_t maxFiles) {
    const boost::filesystem::path path = boost::filesystem::path(folder) / (name + ".log");
    try {
        // The log holds the e-mail, the endpoints and what the service said: its owner's alone.
        auto logger = maskedLogger(name, private_log_file::rotatingSink(path.string(), maxFileSize, maxFiles));
        logger->set_pattern(pattern, spdlog::pattern_time_type::local);
        // Each line reaches the file as it is written, not by a timer that would wake the
        // program every second while nothing happens.
        logger->flush_on(spdlog::level::trace);
        return logger;
    } catch (const spdlog::spdlog_ex& fileError) {
        try {
            spdlog::drop(name);
            auto logger = maskedLogger(name, std::make_shared<spdlog::sinks::stdout_sink_mt>());
            logger->error("Cannot create logger for name: {} with error: {}", name, fileError.what());
            logger->set_pattern(pattern, spdlog::pattern_time_type::local);
            return logger;
        } catch (const spdlog::spdlog_ex& fallbackError) {
            std::cerr << "Cannot create fallback logger for: " << name << ": " << fallbackError.what() << std::endl;
            return nullptr;
        }
    }
}

void setDebugLogging(bool on) {
    spdlog::default_logger_raw()->set_level(on ? spdlog::level::debug : spdlog::level::info);
    // The programs started from now on (the push receiver) log as this one does.
    qputenv(kDebugLogVariable, on ? "1" : "0");
}

void initOpenSslSecureHeap() {
    if (CRYPTO_secure_malloc_init(16777216, 32) == 0) spdlog::error("CRYPTO_secure_malloc_init failed");
}

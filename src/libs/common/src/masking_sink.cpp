/*
 * Stands in front of another sink and passes each log message to it with the text run through
 * mask; flushes, patterns and formatters go straight to that sink.
 */
#include "common/masking_sink.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <utility>

#include "common/log_secrets.h"

namespace log_secrets {

MaskingSink::MaskingSink(std::shared_ptr<spdlog::sinks::sink> target) : target_(std::move(target)) {}

void MaskingSink::log(const spdlog::details::log_msg& msg) {
    if (!target_->should_log(msg.level)) return;
    const std::string masked = mask(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg copy(msg);
    // payload is only a view, so masked has to outlive the target's log call.
    copy.payload = spdlog::string_view_t(masked.data(), masked.size());
    target_->log(copy);
}

void MaskingSink::flush() { target_->flush(); }

void MaskingSink::set_pattern(const std::string& pattern) { target_->set_pattern(pattern); }

void MaskingSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    target_->set_formatter(std::move(formatter));
}

}  // namespace log_secrets

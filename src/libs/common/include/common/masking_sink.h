// A log sink in front of another that masks secrets in every line (log_secrets::mask) before the
// other formats and writes it: the one place all of a program's log lines pass, whoever wrote
// them.
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

namespace log_secrets {

class MaskingSink final : public spdlog::sinks::sink {
 public:
    explicit MaskingSink(std::shared_ptr<spdlog::sinks::sink> target);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
    std::shared_ptr<spdlog::sinks::sink> target_;
};

}  // namespace log_secrets

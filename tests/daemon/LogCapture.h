// Collects what the code logs through spdlog while a test runs.
#pragma once

#include <rx/rx.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

// Swaps spdlog's default logger for one that writes into a string stream, and puts the previous
// one back when the object ends. Messages of debug level and up are kept, each as its level and
// text, such as "debug link renewed".
class LogCapture {
 public:
    LogCapture() {
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::debug);
        logger->flush_on(spdlog::level::debug);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() {
        // The calls' worker threads may still be logging into this capture.
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(5));
        // The sink writes into stream_, a member, so the default logger is changed back before
        // that stream is destroyed.
        spdlog::set_default_logger(previous_);
    }

    std::string text() {
        spdlog::default_logger()->flush();
        return stream_.str();
    }
    bool contains(const std::string& line) { return text().find(line) != std::string::npos; }
    std::size_t count(const std::string& line) {
        std::string all = text();
        std::size_t n = 0;
        // Searching on from a match's end keeps matches from overlapping: "aa" counts twice in
        // "aaaa". The line must not be empty, or the position would never advance.
        for (auto pos = all.find(line); pos != std::string::npos; pos = all.find(line, pos + line.size())) ++n;
        return n;
    }

 private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/dropped_error.h"

namespace {

// What the handler logs, with its level, through a logger of the test's own.
class DroppedErrorLog : public ::testing::Test {
 protected:
    void SetUp() override {
        previous = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(stream);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("dropped", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    void TearDown() override { spdlog::set_default_logger(previous); }
    std::string take() {
        std::string text = stream.str();
        stream.str({});
        return text;
    }

    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> previous;
};

TEST_F(DroppedErrorLog, EveryDroppedErrorLeavesADebugLineWithItsContext) {
    struct Case {
        std::exception_ptr error;
        std::string line;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("timeout")), "debug Refresh failed: timeout\n"},
        // Host names stay out of the log, as everywhere else.
        {std::make_exception_ptr(std::runtime_error("no route to api.example.com")),
         "debug Refresh failed: no route to api.e**********\n"},
        {std::make_exception_ptr(42), "debug Refresh failed: <not derived from std::exception>\n"},
        {nullptr, "debug Refresh failed: \n"},
    };
    const auto handler = dropError("Refresh");
    for (const Case& c : cases) {
        handler(c.error);
        EXPECT_EQ(take(), c.line);
    }
}

}  // namespace

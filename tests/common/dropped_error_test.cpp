// Dropped errors in the log: each at info level (what the product's log keeps) with what failed,
// host names masked; a cause that repeats written once a minute with the count of its repeats;
// and the counting shared by threads that drop errors at once.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/dropped_error.h"

namespace {

using namespace std::chrono_literals;

// What the handler logs, with its level, through a logger at the product's level (info), on a
// clock of the test's own.
class DroppedErrorLog : public ::testing::Test {
 protected:
    void SetUp() override {
        previous = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
        sink->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("dropped", sink);
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
        dropped_error::setClockForTesting([this] { return start + std::chrono::milliseconds(elapsedMs.load()); });
    }
    void TearDown() override {
        dropped_error::setClockForTesting({});
        spdlog::set_default_logger(previous);
    }
    std::string take() {
        std::string text = stream.str();
        stream.str({});
        return text;
    }
    void pass(std::chrono::milliseconds time) { elapsedMs += time.count(); }

    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> previous;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<long long> elapsedMs{0};
};

std::exception_ptr failure(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

TEST_F(DroppedErrorLog, EveryCauseLeavesAnInfoLineWithWhatFailed) {
    struct Case {
        const char* context;
        std::exception_ptr error;
        std::string line;
    };
    const Case cases[] = {
        {"Refresh", failure("timeout"), "info Refresh failed: timeout\n"},
        // Host names stay out of the log, as everywhere else.
        {"Refresh", failure("no route to api.example.com"), "info Refresh failed: no route to api.e**********\n"},
        {"Refresh", std::make_exception_ptr(42), "info Refresh failed: <not derived from std::exception>\n"},
        {"Refresh", nullptr, "info Refresh failed: \n"},
        // The same text from another place is another cause.
        {"The flags", failure("timeout"), "info The flags failed: timeout\n"},
    };
    for (const Case& c : cases) {
        dropError(c.context)(c.error);
        EXPECT_EQ(take(), c.line);
    }
}

// The failure of a refresh that fails every second for a while: one line, then the count once
// the minute is over (written by the next dropped error of any cause), then the cause again.
TEST_F(DroppedErrorLog, ABurstIsCountedNotRepeated) {
    const auto refresh = dropError("The account refresh");
    refresh(failure("HTTP 500"));
    for (int i = 0; i < 40; ++i) {
        pass(1s);
        refresh(failure("HTTP 500"));
    }
    dropError("The flags")(failure("timeout"));
    EXPECT_EQ(take(), "info The account refresh failed: HTTP 500\ninfo The flags failed: timeout\n");

    pass(20s);  // 60 s after the first line
    dropError("The flags")(failure("timeout"));
    EXPECT_EQ(take(), "info The account refresh failed 40 more times within a minute: HTTP 500\n")
        << "the flags' own minute is not over";
    refresh(failure("HTTP 500"));
    EXPECT_EQ(take(), "info The account refresh failed: HTTP 500\n") << "a new minute";

    pass(61s);
    refresh(failure("HTTP 502"));
    EXPECT_EQ(take(),
              "info The flags failed 1 more times within a minute: timeout\n"
              "info The account refresh failed: HTTP 502\n")
        << "a cause with no repeat has no count to write";
}

// Dropped errors come from any thread: every repeat is counted once, whatever the interleaving.
TEST_F(DroppedErrorLog, ThreadsShareTheCounts) {
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    const char* contexts[] = {"A", "B", "C", "D"};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&contexts, t] {
            for (int i = 0; i < kEach; ++i) logDroppedError(contexts[(t + i) % 4], failure("down"));
        });
    for (auto& thread : threads) thread.join();
    std::string first = take();
    for (const char* c : contexts)
        EXPECT_NE(first.find(std::string("info ") + c + " failed: down\n"), std::string::npos);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4) << first;

    pass(dropped_error::kQuietTime);
    logDroppedError("E", failure("down"));
    const std::string counts = take();
    const std::regex count(R"(info ([A-D]) failed (\d+) more times within a minute: down\n)");
    int total = 0;
    for (std::sregex_iterator it(counts.begin(), counts.end(), count), end; it != end; ++it)
        total += std::stoi((*it)[2]);
    EXPECT_EQ(total, kThreads * kEach - 4) << counts;
}

}  // namespace

/*
 * Captures the log and does the waiting for the web tests. Text from spdlog's default logger and
 * from Qt's message handler meets in append(), which adds it to one list under a mutex; the
 * readers work on copies of that list. The waits each give spinUntil() a condition to poll and
 * return false when the time runs out. installLogCapture() has to run before the code whose log a
 * test wants to see.
 */
#include "WebTestSupport.h"

#include "testsupport/Process.h"
#include "testsupport/TestCa.h"
#include "web/WebBuildValues.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace webtest {
namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;
std::string g_root;

void append(std::string line) {
    // TKX_WEB_TEST_LOG=1 also prints every captured line, for looking into a failure.
    static const bool echo = std::getenv("TKX_WEB_TEST_LOG") != nullptr;
    // The variable is looked up once, at the first captured line, so setting it later has no
    // effect.
    if (echo) std::fprintf(stderr, "log: %s\n", line.c_str());
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(std::move(line));
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view without a closing zero, so its length has to be passed along.
        append(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

void qtHandler(QtMsgType, const QMessageLogContext&, const QString& text) { append(text.toStdString()); }

}  // namespace

void setPrivateRoot(const std::string& root) { g_root = root; }
std::string privateRoot() { return g_root; }

void processQtEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void installLogCapture() {
    auto logger = std::make_shared<spdlog::logger>("web-test", std::make_shared<CaptureSink>());
    // spdlog's loggers start at info level, which would drop the debug lines the tests look for.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    qInstallMessageHandler(qtHandler);
}

std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

void clearLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

// Searches line by line, so a text that spans two messages is not found.
bool logContains(const std::string& text) {
    for (const auto& line : logLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

bool awaitWorkersEnded(std::chrono::milliseconds timeout) {
    // Asks with a zero timeout, so the waiting is done by spinUntil() and the thread never blocks
    // inside the check.
    return spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(std::chrono::milliseconds(0)); }, timeout);
}

bool drain(rxqt::run_loop& loop, std::chrono::milliseconds timeout) {
    // The loop runs its items by due time and, at equal times, in the order they came: an
    // item due now runs after everything queued before it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto worker = loop.get_run_loop().get_scheduler().create_worker();
    // The item holds its own share of the flag: after a timeout it is still queued and may run
    // when this function has returned.
    worker.schedule([ran] { *ran = true; });
    return spinUntil([&] { return ran->load(); }, timeout);
}

bool awaitQueryThreadsEnded(std::chrono::milliseconds timeout) {
    auto queryThreads = [] {
        int n = 0;
        std::error_code ec;
        // Linux lists each thread of the process here. With the error code, a folder that can't be
        // opened yields no entries instead of throwing.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            // A thread that ended after it was listed has no readable name left and counts as 0.
            n += name == "QThread";
        }
        return n;
    };
    return spinUntil([&] { return queryThreads() == 0; }, timeout);
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

WebServices testWebServices(std::shared_ptr<ISettingsRepository> settings, std::optional<rx::coordination> mainThread) {
    WebServices services;
    services.settings = std::move(settings);
    services.mainThread = mainThread ? *mainThread : rx::observe_on_event_loop();
    services.localeName = [] { return std::string("en"); };
    services.opensslPath = webconfig::opensslProgram();
    services.caBundlePath = tkxtest::TestCa::instance().caBundlePath();
    return services;
}

}  // namespace webtest

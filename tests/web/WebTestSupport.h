// Helpers of the web transport's tests: waiting for an observable's outcome, the
// captured log, and spinning the Qt event loop of the test thread.
#pragma once

#include "rx/rx.h"
#include "rx/rxqt.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "web/WebServices.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webtest {

using namespace std::chrono_literals;

template <class T>
struct Outcome {
    std::vector<T> values;
    std::string error;  // what() of the error, when there was one
    bool errored = false;
    bool completed = false;
    bool ended() const { return errored || completed; }
};

void processQtEvents();

// The what() of the exception that `f` throws, or "<no error>" when it throws none.
std::string errorOf(const std::function<void()>& f);

// Subscribes and records what arrives, from any thread.
template <class T>
class Recorder {
 public:
    explicit Recorder(const rx::observable<T>& source) : state_(std::make_shared<State>()) {
        auto s = state_;
        subscription_ = source.subscribe(
            [s](const T& v) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->outcome.values.push_back(v);
                s->cv.notify_all();
            },
            [s](rx::error_ptr e) {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->outcome.errored = true;
                s->outcome.error = rx::what(e);
                s->cv.notify_all();
            },
            [s] {
                std::lock_guard<std::mutex> lock(s->mutex);
                s->outcome.completed = true;
                s->cv.notify_all();
            });
    }

    // Waits (spinning the test thread's Qt events) until the stream has ended.
    Outcome<T> wait(std::chrono::milliseconds timeout = 20s) {
        return waitFor([](const Outcome<T>& o) { return o.ended(); }, timeout);
    }

    Outcome<T> waitForValue(std::chrono::milliseconds timeout = 20s) {
        return waitFor([](const Outcome<T>& o) { return !o.values.empty() || o.ended(); }, timeout);
    }

    Outcome<T> waitFor(const std::function<bool(const Outcome<T>&)>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(state_->mutex);
                if (done(state_->outcome) || std::chrono::steady_clock::now() >= deadline) return state_->outcome;
                state_->cv.wait_for(lock, 5ms);
            }
            processQtEvents();
        }
    }

    Outcome<T> snapshot() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->outcome;
    }
    void unsubscribe() { subscription_.unsubscribe(); }

 private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        Outcome<T> outcome;
    };
    std::shared_ptr<State> state_;
    rx::composite_subscription subscription_;
};

using tkxtest::spinFor;
using tkxtest::spinUntil;

// Runs this thread's Qt events until every thread started for the rx schedulers' new-thread
// work has ended, so that what they handed to this thread is queued here; false on timeout.
bool awaitWorkersEnded(std::chrono::milliseconds timeout = 20s);
// Runs this thread's Qt events until everything queued on `loop` before the call has run.
bool drain(rxqt::run_loop& loop, std::chrono::milliseconds timeout = 10s);
// Runs this thread's Qt events until no thread of a DNS-over-TLS query is left (they are
// the threads Qt names after their class, QThread).
bool awaitQueryThreadsEnded(std::chrono::milliseconds timeout = 20s);

// Every log line written through spdlog's default logger and Qt's message handler since
// the last clear (message text only).
void installLogCapture();
std::vector<std::string> logLines();
void clearLog();
bool logContains(const std::string& text);

// The test program's private folder (settings, cache, emulated registry).
void setPrivateRoot(const std::string& root);
std::string privateRoot();

// Runs a program and returns its standard output (throws, saying how it failed).
using tkxtest::runTool;

// What a test's web executer is given: `settings`, `mainThread` as the GUI thread (a
// process-wide event-loop thread when none), the language "en", this build's OpenSSL tool
// and the test CA's bundle.
WebServices testWebServices(std::shared_ptr<ISettingsRepository> settings,
                            std::optional<rx::coordination> mainThread = std::nullopt);

}  // namespace webtest

// What the registration and listening flows take from this part of the
// receiver: the cold check-in builder and the application's main-thread
// coordination (observe and subscribe on the thread of the Qt event loop).
#include "Application.h"
#include "BuildCheckinRequest.h"
#include "CheckinRequest.h"
#include "testsupport/SpinUntil.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(CheckinBuilder, ColdAndFailingThroughItsObservable) {
    std::vector<std::string> values;
    const auto request = buildCheckinRequest("12345", "");
    request.subscribe([&](const std::string& v) { values.push_back(v); });
    request.subscribe([&](const std::string& v) { values.push_back(v); });
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], makeCheckinRequest("12345", ""));
    EXPECT_EQ(values[1], values[0]);

    // A bad id is only found when subscribed, and arrives as the error.
    const auto bad = buildCheckinRequest("", "not a number");
    bool gotValue = false;
    std::string error;
    bad.subscribe([&](const std::string&) { gotValue = true; }, [&](rx::error_ptr e) { error = rx::what(e); });
    EXPECT_FALSE(gotValue);
    EXPECT_NE(error.find("security token"), std::string::npos) << error;
    EXPECT_EQ(error.find("not a number"), std::string::npos) << error;
}

TEST(MainThreadCoordination, DeliversFromTheEventLoop) {
    Application* app = Application::instance();
    ASSERT_NE(app, nullptr);
    QThread* mainThread = QThread::currentThread();

    // Observed from a worker, delivered on the main thread.
    std::atomic<bool> delivered{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
        rx::observable<>::just(7).observe_on(app->observeOnMainThread()).subscribe([&](int) {
            onMain = QThread::currentThread() == mainThread;
            delivered = true;
        });
    });
    worker.join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return delivered.load(); }));
    EXPECT_TRUE(onMain);

    // From the main thread too, never inline.
    bool inlineValue = false;
    bool later = false;
    bool subscribing = true;
    rx::observable<>::just(1).observe_on(app->observeOnMainThread()).subscribe([&](int) {
        inlineValue = subscribing;
        later = true;
    });
    subscribing = false;
    ASSERT_TRUE(tkxtest::spinUntil([&] { return later; }));
    EXPECT_FALSE(inlineValue);

    // Subscribed through it from a worker: the builder runs on the main thread.
    std::atomic<bool> builtOnMain{false};
    std::atomic<bool> built{false};
    std::thread subscriber([&] {
        rx::observable<>::defer([&] {
            builtOnMain = QThread::currentThread() == mainThread;
            return buildCheckinRequest("", "");
        })
            .subscribe_on(app->observeOnMainThread())
            .subscribe([&](const std::string&) { built = true; });
    });
    subscriber.join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return built.load(); }));
    EXPECT_TRUE(builtOnMain);
}

}  // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

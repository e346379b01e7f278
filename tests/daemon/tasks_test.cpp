// Command lines run as daemon tasks: task ids and the running counter, the kill request
// that follows every task however its subscription ends, failed tasks, and the image
// names a process kill accepts.
#include <atomic>
#include <regex>
#include <thread>

#include "ClientFixture.h"
#include "testsupport/HexText.h"
#include "testsupport/SpinUntil.h"

namespace {

// The whole string must match, so an id is exactly 36 characters: 32 lower-case hex digits and 4
// dashes. Upper-case digits fail. That length is the 0x24 in the wire check further down.
bool isTaskId(const std::string& id) {
    return std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
}

}  // namespace

using Tasks = ClientFixture;

TEST_F(Tasks, EveryTaskHasItsOwnIdAndCounterAndIsFollowedByItsKillRequest) {
    // Both tasks are made before either is subscribed, and are then subscribed in reverse. Only
    // this tells a counter taken at creation from one taken at subscription.
    auto first = client->execute("sc stop \"WireGuardTunnel$vexlinkold\"", false);
    auto second = client->execute("netsh interface delete interface \"vexlinkold\"", true);
    // Counted when made, not when subscribed.
    TaskStatusPack secondPack = second.as_blocking().first();
    TaskStatusPack firstPack = first.as_blocking().first();
    EXPECT_EQ(firstPack.state, 2);
    EXPECT_EQ(firstPack.message.rfind("[SC] OpenService FAILED 1060", 0), 0u) << firstPack.message;
    EXPECT_EQ(secondPack.state, 2);

    // Records stand in the order the requests arrived, so the task made second comes first: its
    // task and kill at 0 and 1, the other pair at 2 and 3.
    auto records = sim.requests("Execute");
    ASSERT_EQ(records.size(), 4u);
    auto secondTask = records[0]["request"], secondKill = records[1]["request"];
    auto firstTask = records[2]["request"], firstKill = records[3]["request"];
    EXPECT_EQ(secondTask["commandLine"], "netsh interface delete interface \"vexlinkold\"");
    EXPECT_EQ(secondTask["noLogs"], true);
    EXPECT_EQ(firstTask["commandLine"], "sc stop \"WireGuardTunnel$vexlinkold\"");
    // A false flag does not appear in the record as false; its key is missing.
    EXPECT_FALSE(firstTask.contains("noLogs"));
    // Only the difference and a lower bound are checked, so the counter may start at any positive
    // value.
    EXPECT_EQ(secondTask["currentCommandCounter"].get<int>(), firstTask["currentCommandCounter"].get<int>() + 1);
    EXPECT_GE(firstTask["currentCommandCounter"].get<int>(), 1);
    EXPECT_FALSE(firstTask.contains("killProcess"));
    EXPECT_FALSE(firstTask.contains("callId"));

    for (const auto& [task, kill] : {std::pair(firstTask, firstKill), std::pair(secondTask, secondKill)}) {
        std::string id = task["id"];
        EXPECT_TRUE(isTaskId(id)) << id;
        // Comparing the whole object also rejects extra fields, such as a command line or a
        // counter in the kill request.
        EXPECT_EQ(kill, nlohmann::json({{"id", id}, {"killProcess", true}}));
    }
    EXPECT_NE(firstTask["id"], secondTask["id"]);
    // The kill request on the wire: the id (field 1) and kill_process (field 5), nothing else.
    EXPECT_EQ(tkxtest::hex(SimDaemon::rawOf(records[3])),
              "0a24" + tkxtest::hex(firstTask["id"].get<std::string>()) + "2801");

    // The same observable again: a new task id, the same counter.
    first.as_blocking().first();
    // Four requests were recorded before, so index 4 is the task request of this new subscription.
    auto again = sim.requests("Execute")[4]["request"];
    EXPECT_NE(again["id"], firstTask["id"]);
    EXPECT_EQ(again["currentCommandCounter"], firstTask["currentCommandCounter"]);
}

TEST_F(Tasks, ATaskTheDaemonReportsAsFailedIsReportedAsFailed) {
    // The fault applies once and only to the task request, which leaves the kill request to be
    // answered normally.
    sim.fault({{"method", "Execute"},
               {"kill", false},
               {"action", "reply"},
               {"times", 1},
               {"reply",
                {{"state", "ERROR_OCCURED"},
                 {"errorCode", 5},
                 {"errorMessage", "Access is denied."},
                 {"message", "partial output"}}}});
    // A failure reported inside the reply arrives as an ordinary value with state 3, so first()
    // returns it. A failed call, as in the next test, ends the observable with an error instead.
    TaskStatusPack pack = client->execute("netsh interface delete interface \"x\"", false).as_blocking().first();
    EXPECT_EQ(pack.state, 3);
    EXPECT_EQ(pack.error_code, 5);
    EXPECT_EQ(pack.error_message, "Access is denied.");
    EXPECT_EQ(pack.message, "partial output");
    EXPECT_EQ(sim.requests("Execute").size(), 2u);  // the kill request still follows
}

TEST_F(Tasks, AFailedTaskCallIsAnErrorAndItsFailedKillOnlyAWarning) {
    // With neither "kill" nor "times" given, the fault hits the task request and its kill request
    // alike.
    sim.fault({{"method", "Execute"}, {"action", "fail"}, {"code", 14}, {"message", "daemon busy"}});
    EXPECT_EQ(errorOf(client->execute("sc delete \"x\"", false)), "gRPC failed - status: daemon busy, status code: 14");
    // The subscriber sees only the task's error; the failure of the kill shows up just once, in
    // the log.
    EXPECT_EQ(log.count("Tkxd::execute error occured on kill process"), 1u);
    auto records = sim.requests("Execute");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["request"]["killProcess"], true);
    EXPECT_EQ(records[1]["request"]["id"], records[0]["request"]["id"]);
}

TEST_F(Tasks, LeavingATaskEarlySendsItsKillRequestAtOnce) {
    // The delay keeps the task call open for 1.5 seconds, long enough to unsubscribe while it is
    // still waiting. The kill request is not delayed.
    sim.fault({{"method", "Execute"}, {"kill", false}, {"action", "delay"}, {"delay_ms", 1500}, {"times", 1}});
    auto task = client->execute("\"C:/app/tkxvl.exe\"", false);
    rx::composite_subscription lifetime;
    std::atomic<int> values{0};
    // Subscribing occupies its thread until the call ends, so it runs on a worker while this
    // thread holds the lifetime that ends it.
    std::thread worker([&] {
        task.subscribe(
            lifetime, [&](const TaskStatusPack&) { ++values; }, [](rx::error_ptr) {}, [] {});
    });
    // Unsubscribing before the request has reached the daemon would test a task that never
    // started.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !sim.requests("Execute").empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(sim.requests("Execute").size(), 1u);

    lifetime.unsubscribe();  // the kill request goes out on this thread, before the task answers
    auto records = sim.requests("Execute");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["request"], nlohmann::json({{"id", records[0]["request"]["id"]}, {"killProcess", true}}));

    worker.join();  // the task call ran to its end; its report was dropped
    EXPECT_EQ(values, 0);
    EXPECT_EQ(sim.requests("Execute").size(), 2u);  // and no second kill
}

TEST_F(Tasks, KillProcessTakesOnlyPlainImageNamesAndQuotesThem) {
    TaskStatusPack pack = client->killProcess("tkxvexlink.exe", true).as_blocking().first();
    EXPECT_EQ(pack.state, 2);
    auto task = sim.requests("Execute")[0]["request"];
    EXPECT_EQ(task["commandLine"], "taskkill /f /t /IM \"tkxvexlink.exe\"");
    EXPECT_EQ(task["noLogs"], true);

    // Covers an empty name, a space, a quote, path separators, a leading slash or dash that could
    // read as a switch, shell characters and a leading dot.
    for (const std::string bad : {"", "tkx vexlink.exe", "a\"b.exe", "..\\x.exe", "C:/x/y.exe", "/T", "-x.exe",
                                  "a&b.exe", "a|b", "x.exe;calc", "$(x)", ".hidden"}) {
        SCOPED_TRACE(bad);
        // The refusal comes through the returned observable: an exception thrown by the call
        // itself would be raised before errorOf could run.
        EXPECT_EQ(errorOf(client->killProcess(bad, false)), "Tkxd::killProcess: not a plain image name: " + bad);
    }
    EXPECT_EQ(sim.requests("Execute").size(), 2u);  // only the good one and its kill request
}

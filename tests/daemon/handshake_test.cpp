// The service handshake against the daemon simulator over the real pipe socket: the
// port and token it gives, replies that must fail the handshake, the check of who serves
// the pipe, and the elevated start of a stopped service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "LogCapture.h"
#include "SimDaemon.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "winshim/testing.h"

namespace {

// Shorter bounds than the program's: a start is awaited 10 s, a reply 300 ms.
constexpr std::chrono::milliseconds kStartWait = std::chrono::seconds(10);
// Must stay above the 100 ms by which the "late answer" case delays its reply, or that handshake
// would fail; the "never answers" case has to wait it out.
constexpr std::chrono::milliseconds kPipeReadTimeout{300};

// Runs one handshake and gives its outcome as text, so that a test can compare it with EXPECT_EQ.
// The blocking first() rethrows the observable's error on the calling thread, where what() is
// taken; a success becomes "(no error)" and its credentials are dropped.
std::string handshakeError() {
    try {
        ServiceExecuter::getCreds(kPipeReadTimeout).as_blocking().first();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class Handshake : public ::testing::Test {
 protected:
    // The launcher and the list of launches belong to the process, not to the fixture, so what an
    // earlier test left there would be counted here.
    void SetUp() override {
        winshim::testing::setLauncher({});
        winshim::testing::clearShellExecutions();
    }
    // A test may have installed a launcher of its own, as the declined prompt does; without this
    // it would stay for whatever runs next in the process.
    void TearDown() override { winshim::testing::setLauncher({}); }

    SimDaemon sim;  // first: points this process at a private state root
    LogCapture log;
};

}  // namespace

TEST_F(Handshake, GivesTheDaemonsPortAndTokenAndClosesThePipe) {
    sim.start();
    service::CredsPair creds = ServiceExecuter::getCreds(kPipeReadTimeout).as_blocking().first();
    EXPECT_EQ(creds.port, sim.grpcPort());
    EXPECT_EQ(creds.token.size(), 32u);
    // Counted once the reply has been read, so a handle that a successful handshake forgot to
    // close would show here.
    EXPECT_EQ(winshim::testing::openPipeHandles(), 0);
    auto pipe = sim.get("/pipe");
    EXPECT_EQ(pipe["requests"], 1);
    // The client runs inside the test itself, so the peer the simulator sees on the pipe must be
    // this process.
    EXPECT_EQ(pipe["last_client_pid"], ::getpid());
}

TEST_F(Handshake, RepliesThatDoNotGiveAUsablePortFailTheHandshake) {
    sim.start();
    struct Case {
        const char* name;
        nlohmann::json pipe;
        std::string error;  // empty: succeeds
        int port = 0;       // -1: the simulator's own
        // Counted in bytes after decoding, not in hex digits.
        std::size_t tokenSize = 0;
    };
    const std::string longToken(2 * 2100, 'a');  // 2100 bytes of 0xaa, no zero byte
    // A usable reply is a four-byte little-endian port followed by the token: 39 30 00 00 reads as
    // 0x3039, which is 12345. Two bytes cannot hold a port, exactly four give a port with an empty
    // token, and 2100 token bytes are cut to 2048. The codes are those of Windows: 109 is a broken
    // pipe (the server closed without answering), 121 a timeout. Port -1 is missing from the
    // refused ones because the handshake lets it through; the next test covers it.
    const Case cases[] = {
        {"two bytes", {{"mode", "raw"}, {"raw_hex", "0100"}}, "ServiceExecuter reply too short: 2 bytes"},
        {"no byte", {{"mode", "close"}}, "ServiceExecuter cannot readfile! Error code: 109"},
        {"never answers", {{"mode", "hang"}}, "ServiceExecuter cannot readfile! Error code: 121"},
        {"port 0", {{"mode", "port"}, {"port", 0}}, "ServiceExecuter invalid port: 0"},
        {"port 65536", {{"mode", "port"}, {"port", 65536}}, "ServiceExecuter invalid port: 65536"},
        {"port -2", {{"mode", "port"}, {"port", -2}}, "ServiceExecuter invalid port: -2"},
        {"exactly four bytes", {{"mode", "raw"}, {"raw_hex", "39300000"}}, "", 12345, 0},
        {"token fills the area", {{"mode", "raw"}, {"raw_hex", "39300000" + longToken}}, "", 12345, 2048},
        {"late answer", {{"mode", "normal"}, {"delay_ms", 100}}, "", -1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.post("/pipe", c.pipe);
        if (!c.error.empty()) {
            EXPECT_EQ(handshakeError(), c.error);
        } else {
            auto creds = ServiceExecuter::getCreds(kPipeReadTimeout).as_blocking().first();
            // The simulator's port is known only at run time, so the table marks it with -1 and it
            // is looked up here.
            EXPECT_EQ(creds.port, c.port == -1 ? sim.grpcPort() : c.port);
            EXPECT_EQ(creds.token.size(), c.tokenSize);
        }
        // Checked after failures as well as successes, since each way out of the handshake has to
        // close the pipe. The count is for the whole process, so the first case to leak is the one
        // whose trace is shown.
        EXPECT_EQ(winshim::testing::openPipeHandles(), 0);
    }
}

// Unlike 0 or -2, a port of -1 is no handshake error: getCreds hands it on as it came, and it is
// makeDaemonChannel that logs and throws. Code that takes credentials without making a channel
// from them has to expect -1.
TEST_F(Handshake, NoPortToOfferEndsInTheStartUpError) {
    sim.start();
    sim.post("/pipe", {{"mode", "port"}, {"port", -1}});
    auto creds = ServiceExecuter::getCreds(kPipeReadTimeout).as_blocking().first();
    EXPECT_EQ(creds.port, -1);
    try {
        makeDaemonChannel(creds);
        FAIL() << "a channel was made";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot initialize grpc port");
    }
    EXPECT_TRUE(log.contains("cannot obtain grpc port from service"));
}

// The simulator is not started here, so nobody has created the pipe; 2 is the Windows code for a
// file that is not found.
TEST_F(Handshake, WithoutThePipeTheConnectionCannotBeEstablished) {
    EXPECT_EQ(handshakeError(), "win ipc cannot be established! Error code: 2");
}

// The test process serves the pipe itself while the service table names another process as the
// daemon. The handshake must notice the mismatch before it writes anything, so the counter of
// received bytes has to stay at 0.
TEST_F(Handshake, APipeNotServedByTheServiceProcessIsNotTrusted) {
    std::atomic<int> requests{0};
    winshim::testing::PipeServer impostor(ServiceExecuter::kPipeName, [&](winshim::testing::PipeConnection& c) {
        if (c.read(1, std::chrono::seconds(2))) {
            ++requests;
            // The length is given because the port holds zero bytes: built from the literal alone,
            // the string would end after two.
            c.write(std::string("\x39\x30\x00\x00", 4));
        }
    });
    // Any number other than this process's own will do; no such process has to exist.
    const DWORD otherPid = static_cast<DWORD>(::getpid()) + 100000;
    winshim::testing::addService(L"tkxd", SERVICE_RUNNING, otherPid);
    EXPECT_EQ(handshakeError(), "ServiceExecuter pipe server is not the daemon service! Server process: " +
                                    std::to_string(::getpid()) + ", service process: " + std::to_string(otherPid));
    // A stopped service has process 0, which must not match the pipe's server either.
    winshim::testing::setServiceState(L"tkxd", SERVICE_STOPPED, 0);
    EXPECT_NE(handshakeError().find("service process: 0"), std::string::npos);
    impostor.stop();
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(winshim::testing::openPipeHandles(), 0);
}

TEST_F(Handshake, AStoppedServiceIsStartedElevatedOnceAndAwaited) {
    // The service reports running only 200 ms after its launch, well within the 10 s that init may
    // wait.
    sim.start({"--service-stopped", "--start-delay-ms", "200"});
    ServiceExecuter::init(kStartWait);

    auto runs = winshim::testing::shellExecutions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verb, L"runas");
    EXPECT_EQ(runs[0].file, L"C:\\Windows\\system32\\sc.exe");
    EXPECT_EQ(runs[0].parameters, L"start tkxd");
    EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(runs[0].mask, 0u);
    EXPECT_FALSE(runs[0].hasWindow);
    EXPECT_TRUE(runs[0].directory.empty());
    EXPECT_TRUE(log.contains("ServiceExecuter::installHelper: elevate privileges"));

    // The start was awaited: the handshake works at once.
    EXPECT_EQ(ServiceExecuter::getCreds(kPipeReadTimeout).as_blocking().first().port, sim.grpcPort());

    // With the service running this must only log, so the count of launches below is still the 1
    // from init.
    ServiceExecuter::ensureDaemon();
    EXPECT_TRUE(log.contains("ServiceExecuter::installHelper daemon is running!"));
    EXPECT_EQ(winshim::testing::shellExecutions().size(), 1u);
}

// Nothing ever moves the service out of its pending state, so both init and ensureDaemon wait
// until their time is up. Each logs the pending start and the expiry once, hence the counts of 2,
// and neither launches anything.
TEST_F(Handshake, AStartUnderWayIsAwaitedWithoutASecondPrompt) {
    winshim::testing::addService(L"tkxd", SERVICE_START_PENDING);
    ServiceExecuter::init(std::chrono::milliseconds(300));
    ServiceExecuter::ensureDaemon();
    EXPECT_TRUE(winshim::testing::shellExecutions().empty());
    EXPECT_EQ(log.count("ServiceExecuter::installHelper daemon start is pending"), 2u);
    EXPECT_EQ(log.count("ServiceExecuter::installHelper daemon did not start in time"), 2u);
}

TEST_F(Handshake, ADeclinedPromptIsLoggedAndNothingElseHappens) {
    winshim::testing::addService(L"tkxd", SERVICE_STOPPED);
    // ERROR_CANCELLED is what Windows reports when the user says no to the elevation prompt.
    winshim::testing::setLauncher([](const winshim::testing::ShellExecution&) { return ERROR_CANCELLED; });
    ServiceExecuter::init(kStartWait);
    EXPECT_EQ(winshim::testing::shellExecutions().size(), 1u);
    EXPECT_TRUE(log.contains("ServiceExecuter::installHelper user rejected privileges elevation"));
    EXPECT_FALSE(log.contains("elevate privileges"));
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);
}

TEST_F(Handshake, AMissingServiceIsLoggedWithItsErrorCodeAndWinsockStaysBalanced) {
    ServiceExecuter::init(kStartWait);
    ServiceExecuter::init(kStartWait);
    // 1060 is the Windows code for a service that does not exist. Each of the two init calls looks
    // it up and logs it once.
    EXPECT_EQ(log.count("ServiceExecuter::installHelper Error 2: 1060"), 2u);
    EXPECT_TRUE(winshim::testing::shellExecutions().empty());
    EXPECT_EQ(winshim::testing::winsockStartups(), 1);  // the replaced instance cleaned up
    // The manager was opened before the lookup of the service failed, so the error path has to
    // close it too.
    EXPECT_EQ(winshim::testing::openServiceHandles().managers, 0);
    EXPECT_EQ(winshim::testing::openServiceHandles().services, 0);
}

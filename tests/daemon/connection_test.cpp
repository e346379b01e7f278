// The daemon connection over time, against the simulator: an idle client keeps its connection,
// a call whose connection the daemon dropped is made once more on a fresh one, and a daemon
// that restarts on another port is reached again through a new service handshake.
#include <thread>

#include "ClientFixture.h"
#include "daemon/TkxdCall.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kSimArgs{"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"};

class Connection : public ClientFixture {
 protected:
    std::shared_ptr<DaemonConnection> handshaking() {
        return std::make_shared<DaemonConnection>(channel,
                                                  [] { return ServiceExecuter::getCreds().as_blocking().first(); });
    }
};

// Proves that nothing closes the connection within several keep-alive periods, so it waits
// for them: no outcome to wait for.
TEST_F(Connection, AnIdleClientKeepsItsConnection) {
    ASSERT_TRUE(client->stopTkxfb().as_blocking().first());
    ASSERT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
    std::this_thread::sleep_for(3 * kDaemonKeepaliveTime + kDaemonKeepaliveTimeout);
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY) << "the daemon closed the idle connection";
    // A single attempt on the same channel: nothing to hide a closed connection behind.
    tkxd::MacDropDnsRequest request;
    EXPECT_NO_THROW(tkxd_call::callOnce<tkxd::MacDropDnsReply>(channel, 5000ms, request, TKXD_START(MacDropDns)));
}

TEST_F(Connection, ACallWhoseConnectionWasDroppedIsMadeOnceMoreOnAFreshOne) {
    sim.fault({{"method", "MacDropDns"}, {"action", "drop"}, {"times", 1}});
    EXPECT_TRUE(client->macDropDns().as_blocking().first());
    EXPECT_EQ(sim.requests("MacDropDns").size(), 2u);

    // Dropped again on the repetition: the call fails, once repeated only.
    sim.fault({{"method", "MacDropDns"}, {"action", "drop"}, {"times", 2}});
    EXPECT_NE(errorOf(client->macDropDns()).find("status code: 14"), std::string::npos);
    EXPECT_EQ(sim.requests("MacDropDns").size(), 4u);

    // "Unavailable" answered over a sound connection is the daemon's answer, not repeated.
    sim.fault({{"method", "MacDropDns"}, {"action", "fail"}, {"code", 14}, {"message", "busy"}, {"times", 1}});
    EXPECT_EQ(errorOf(client->macDropDns()), "gRPC failed - status: busy, status code: 14");
    EXPECT_EQ(sim.requests("MacDropDns").size(), 5u);
}

TEST_F(Connection, ARestartedDaemonIsReachedAgainOnItsNewPort) {
    Tkxd daemon(handshaking(), 5s);
    ASSERT_TRUE(daemon.macDropDns().as_blocking().first());
    const int firstPort = sim.grpcPort();
    // The service comes back on a port of its own choosing; a free one, so not the first.
    for (int i = 0; i < 5 && sim.grpcPort() == firstPort; ++i) {
        sim.stop();
        sim.start(kSimArgs);
    }
    ASSERT_NE(sim.grpcPort(), firstPort);

    EXPECT_TRUE(daemon.macDropDns().as_blocking().first());
    EXPECT_EQ(sim.requests("MacDropDns").size(), 1u) << "reached the new daemon";
    EXPECT_TRUE(daemon.stopVpn().as_blocking().first()) << "and stays there";
    // A client without the handshake keeps asking the old port.
    EXPECT_NE(errorOf(client->macDropDns()).find("status code: 14"), std::string::npos);
}

TEST_F(Connection, WhileTheServiceCannotTellThePortCallsFailAndTheNextOneAsksAgain) {
    Tkxd daemon(handshaking(), 5s);
    sim.stop();
    EXPECT_NE(errorOf(daemon.stopVpn()).find("status code: 14"), std::string::npos);
    EXPECT_GE(log.count("daemon link: the service handshake failed"), 1u);
    sim.start(kSimArgs);
    EXPECT_TRUE(daemon.stopVpn().as_blocking().first());
}

}  // namespace

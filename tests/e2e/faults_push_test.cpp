// The whole program when its push receiver goes away or a stranger knocks: a killed receiver
// is replaced within the watchdog's time and authenticates again, so pushes arrive again; a
// foreign local process that connects to the program's receiver port gets nothing and
// changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include "E2eSession.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing/toast.h"

using namespace std::chrono_literals;

namespace {

using e2e::runningReceiver;
using Receiver = e2e::ReceiverProcess;

std::string pushTokens() {
    auto& sim = apptest::webSim();
    return sim.jq(".accounts[\"" + sim.demoEmail + "\"].push_tokens", sim.stateJson());
}

bool toastShows(const std::wstring& title) {
    for (const auto& toast : winshim::testing::toasts())
        if (!toast.lines.empty() && toast.lines.front() == title) return true;
    return false;
}

class PushFaults : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::ensureSignedIn());
        ASSERT_TRUE(tkxtest::spinUntil([] { return pushTokens() != "[]"; }, 60s)) << apptest::logText();
        ASSERT_TRUE(apptest::pushSim().mcs().waitForLogins(1, 60s)) << apptest::logText();
        ASSERT_TRUE(tkxtest::spinUntil([] { return runningReceiver().pid > 0; }, 10s));
    }
};

TEST_F(PushFaults, AKilledReceiverIsReplacedAndPushesArriveAgain) {
    const Receiver first = runningReceiver();
    const std::size_t loginsBefore = apptest::pushSim().mcs().logins().size();
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();

    // The watchdog notices within 10 s; a bound above it keeps a loaded machine from failing.
    // One look at the processes per check: the killed receiver may still show in one and be
    // gone from the next.
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] {
            const Receiver now = runningReceiver();
            return now.pid > 0 && now.pid != first.pid;
        },
        30s))
        << apptest::logText();
    e2e::recordFigure("a killed receiver replaced",
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count());
    ASSERT_TRUE(apptest::pushSim().mcs().waitForLogins(loginsBefore + 1, 60s)) << apptest::logText();

    winshim::testing::resetToasts();
    apptest::pushSim().push(R"({"data":{"event":"textMessage","title":"Again","text":"after the restart"}})");
    EXPECT_TRUE(tkxtest::spinUntil([] { return toastShows(L"Again"); }, 30s)) << apptest::logText();
}

TEST_F(PushFaults, AForeignProcessOnTheReceiverPortGetsAndChangesNothing) {
    const Receiver receiver = runningReceiver();
    ASSERT_GT(receiver.linkPort, 0);
    const std::string tokens = pushTokens();

    // A token frame without the secret, as the receiver's frames are written.
    const char* script = R"(
import socket, struct, sys
def text(s):
    b = s.encode('utf-16-be')
    return struct.pack('>I', len(b)) + b
try:
    c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=3)
except ConnectionRefusedError:
    print('refused')
    sys.exit(0)
c.sendall(text('FB_TOKEN') + text('stranger-token') + text('FB_MESSAGE') + text('{"data":{"event":"logout"}}'))
got = b''
try:
    while True:
        chunk = c.recv(4096)
        if not chunk: break
        got += chunk
except socket.timeout:
    pass
print('received', len(got))
)";
    const auto run = tkxtest::runProcess(TKX_PYTHON3, {"-c", script, std::to_string(receiver.linkPort)}, 20s);
    EXPECT_TRUE(run.succeeded()) << "python3 " << run.describe();
    // Once its receiver is linked the program stops listening; before, a second connection
    // is dropped unread.
    EXPECT_TRUE(run.out.find("received 0") != std::string::npos || run.out.find("refused") != std::string::npos)
        << run.out;

    // A push through the receiver after the stranger: once it shows, what the program would
    // have made of the stranger's frames has had its turn.
    winshim::testing::resetToasts();
    apptest::pushSim().push(R"({"data":{"event":"textMessage","title":"Still","text":"linked"}})");
    EXPECT_TRUE(tkxtest::spinUntil([] { return toastShows(L"Still"); }, 30s)) << apptest::logText();
    EXPECT_TRUE(apptest::application().isLogged()) << "the stranger's logout was not taken";
    EXPECT_EQ(pushTokens(), tokens);
    EXPECT_EQ(runningReceiver().pid, receiver.pid);
}

}  // namespace

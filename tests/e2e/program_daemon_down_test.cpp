// TalvexVPN as a program from the staged folder when the daemon's service is not running at
// its start: it asks for elevation to start the service; when the service comes up the
// program comes up, and when it never does the program ends with code 1 after its bounded
// wait.
#include <gtest/gtest.h>

#include "AppTestEnvironment.h"
#include "ProgramUnderTest.h"
#include "SimDaemon.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

using programtest::logHas;
using programtest::programLog;

const std::string kProgram = programtest::program();

bool elevationAsked() {
    for (const auto& request : winshim::testing::sharedShellExecutions())
        if (request.verb == L"runas" && request.parameters == L"start tkxd" && request.file.size() >= 6 &&
            request.file.substr(request.file.size() - 6) == L"sc.exe")
            return true;
    return false;
}

std::map<std::string, std::string> programEnvironment() {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_QUICK_BACKEND", "software"}};
}

// First: it uses this program's own emulated system, before a simulator points elsewhere.
TEST(DaemonDownAtStart, AServiceThatNeverComesUpEndsTheProgramWithCodeOne) {
    winshim::testing::ServiceEntry tkxd;
    tkxd.name = L"tkxd";
    tkxd.stateAfterStart = SERVICE_START_PENDING;  // nothing behind it ever runs
    winshim::testing::setService(tkxd);
    const auto started = std::chrono::steady_clock::now();
    const auto run = tkxtest::runProcess(kProgram, {}, 120s, programEnvironment());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(elevationAsked());
    EXPECT_TRUE(logHas("daemon did not start in time")) << programLog();
    std::printf("e2e figure: the program's end without a daemon = %.0f ms\n", ms);
}

TEST(DaemonDownAtStart, TheElevatedStartOfTheServiceBringsTheProgramUp) {
    SimDaemon daemon;  // its own emulated system, for this process and the program
    daemon.start({"--service-stopped"});
    ASSERT_FALSE(daemon.get("/info").value("service_running", true));
    tkxtest::ChildProcess program;
    program.start(kProgram, {}, programEnvironment());
    EXPECT_TRUE(tkxtest::spinUntil(elevationAsked, 60s)) << program.output();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return daemon.get("/info").value("service_running", false); }, 30s));
    // Its services built: it asks who the user is and shows its page.
    EXPECT_TRUE(tkxtest::spinUntil([] { return logHas("Tkx: User is"); }, 60s)) << programLog();
    EXPECT_TRUE(logHas("elevate privileges"));
    EXPECT_TRUE(program.running());
    program.terminate();
    EXPECT_GE(program.wait(20s), 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

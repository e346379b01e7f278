// tkxrestarter: a stand-in for the restarter of the application folder, which the program
// starts right before it quits for a restart, with "--app" and its own path.
//
// It appends its arguments, one JSON array per line, to <WINSHIM_ROOT>/tkxrestarter.log (or
// $TKX_RESTARTER_LOG), so tests see how it was started. With TKX_RESTARTER_RELAUNCH=1 (the
// demo of `make run`) it waits until the program has ended (its named mutex is gone; at most
// 30 s), writes its process id to <log>.pid and becomes the program given after "--app".
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "winshim/support/stateroot.h"
#include "winshim/testing/mutex.h"

namespace {

const char kProgramMutex[] = "34CFA676-F465-441A-94FE-63C10D019D7D";

std::string logPath() {
    const char* path = std::getenv("TKX_RESTARTER_LOG");
    return path && *path ? std::string(path) : winshim::stateRoot() + "/tkxrestarter.log";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string log = logPath();
    std::ofstream(log, std::ios::app) << nlohmann::json(arguments).dump() << "\n";

    const char* relaunch = std::getenv("TKX_RESTARTER_RELAUNCH");
    if (!relaunch || std::string(relaunch) != "1") return 0;
    if (arguments.size() != 2 || arguments[0] != "--app") return 2;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (winshim::testing::namedMutexExists(kProgramMutex)) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ofstream(log + ".pid") << ::getpid() << "\n";
    const std::string program = arguments[1];
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    return 127;
}

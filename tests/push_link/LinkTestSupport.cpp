/*
 * Launches the receiver program against the simulator and collects what it leaves behind. Command
 * line arguments carry the log folder, the settings and the link, while the environment carries
 * the simulator's ports, the CA bundle, the silence time and the secret.
 */
#include "LinkTestSupport.h"

#include "testsupport/TestCa.h"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

ReceiverRun::ReceiverRun(pushsim::PushSimulator& sim, int guiPort, const std::string& settingsPath,
                         const std::string& logDir, const std::string& secret, const std::string& silenceMs)
    : logDir(logDir) {
    std::vector<std::string> args{"--logFolder=\"" + logDir + "\"", "--settingsIni=" + settingsPath};
    if (guiPort >= 0) args.push_back("--serverName=" + std::to_string(guiPort));
    else args.push_back("--standalone");
    std::map<std::string, std::string> env{{"TKXFB_PUSH_HTTPS_PORT", std::to_string(sim.httpsPort())},
                                           {"TKXFB_PUSH_MCS_PORT", std::to_string(sim.mcs().port())},
                                           {"TKXFB_PUSH_CA_BUNDLE", tkxtest::TestCa::instance().caBundlePath()},
                                           {"TKXFB_PUSH_SILENCE_MS", silenceMs}};
    // Without a secret the variable is not passed at all, which differs from passing an empty one.
    if (!secret.empty()) env["TKXFB_LINK_SECRET"] = secret;
    process.start(TKXFB_DRIVER, args, env);
}

std::string ReceiverRun::output() const {
    std::string all = process.output();
    std::error_code ec;
    // With ec a log folder that cannot be opened gives an empty loop instead of an exception, so
    // the printed output is still returned.
    for (const auto& entry : std::filesystem::directory_iterator(logDir, ec)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        all += "\n--- " + entry.path().filename().string() + " ---\n";
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

std::vector<std::string> keysOf(const std::vector<LinkFrame>& frames) {
    std::vector<std::string> keys;
    for (const auto& f : frames) keys.push_back(f.key);
    return keys;
}

// The process id separates test programs running at once, the counter the calls within one; the
// first call in process 812 gives "launch-812-1".
std::string frameSecret() {
    static std::atomic<int> n{0};
    return "launch-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

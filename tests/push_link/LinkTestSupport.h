// What the link tests share: the push-service simulator with the test CA, the
// GUI end, and one run of the receiver program pointed at both.
#pragma once

#include "GuiEnd.h"
#include "PushSimulator.h"

#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

class ReceiverRun {
 public:
    // Starts the receiver linked to the GUI port (standalone when it is -1),
    // with the simulator's ports and the test CA. `secret` empty: none given.
    ReceiverRun(pushsim::PushSimulator& sim, int guiPort, const std::string& settingsPath, const std::string& logDir,
                const std::string& secret, const std::string& silenceMs = "4000");
    // Exit code once the receiver ended, or -1 when it is still running.
    int waitForExit(std::chrono::milliseconds timeout) { return process.wait(timeout); }
    // What it printed, then its log files, for the messages of failed checks.
    std::string output() const;

 private:
    tkxtest::ChildProcess process;
    std::string logDir;
};

std::vector<std::string> keysOf(const std::vector<LinkFrame>& frames);
std::string frameSecret();

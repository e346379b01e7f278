// TalvexVPN from the staged application folder, for the tests that run it as a process or build
// it in-process against the simulators: where it is, its log, the display it is shown on, and
// the environment that points it at the simulators.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "rx/rx.h"

class ProdSettingsRepository;

namespace pushsim {
class PushSimulator;
}
namespace repotest {
class WebSimProcess;
}

namespace programtest {

using Environment = std::map<std::string, std::string>;

// The program of the staged folder.
std::string program();
// Its log file (this user's) as text, and whether it holds `text`.
std::string programLog();
bool logHas(const std::string& text);

// The receivers that still run with this user's settings file (their command line names it).
int runningReceivers();

// The program on the test's X display (a virtual one under `make test`), as a user sees it;
// without a display, off screen.
Environment displayEnvironment();

// What points the program at the simulators, added to `environment`: the web-API simulator's
// resolvers, DNS server and CA (TKX_SIM_*, read by the demo build's loopback services), the push
// services and their CA for the receiver it starts (TKXFB_PUSH_*), and the test CA as a root the
// emulated machine trusts (WINSHIM_TRUSTED_ROOTS, for the update library).
void pointAtSimulators(Environment& environment, const repotest::WebSimProcess& web, pushsim::PushSimulator& push);

// What an earlier session of the program left: the web-API simulator's demo account signed in,
// in this user's settings (`mainThread` delivers the sign-in's results). Null when the sign-in
// failed.
std::shared_ptr<ProdSettingsRepository> signedInSession(const repotest::WebSimProcess& web,
                                                        rx::coordination mainThread);

}  // namespace programtest

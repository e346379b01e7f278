// `wg-quick strip FILE` as the tests run it: wg-quick starts itself again through sudo unless it
// runs as root, so an ordinary user runs it as root of a user namespace of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

#include "testsupport/Process.h"

namespace vpntest {

inline tkxtest::ProcessResult wgQuickStrip(const std::string& file) {
    if (::geteuid() == 0) return tkxtest::runProcess("wg-quick", {"strip", file}, std::chrono::seconds(30));
    return tkxtest::runProcess("unshare", {"--map-root-user", "wg-quick", "strip", file}, std::chrono::seconds(30));
}

}  // namespace vpntest

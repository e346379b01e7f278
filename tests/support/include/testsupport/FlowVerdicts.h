// A table of flows and the verdict the emulated filtering engine must give each, for the
// tests of the engine and of the firewall programs. Header only: the harness library does
// not link the Windows layer, the tests that include this do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winshim/testing.h"

namespace tkxtest {

struct FlowCase {
    const char* what;
    const GUID* layer;
    winshim::testing::Connection connection;
    bool blocked;
};

// "<layer> -> BLOCK (<which filter decided>)", for failure messages.
inline std::string describeVerdict(const GUID& layer, const winshim::testing::Verdict& v) {
    return winshim::testing::layerName(layer) + " -> " + (v.action == FWP_ACTION_BLOCK ? "BLOCK" : "PERMIT") + " (" +
           v.explain + ")";
}

// Asks the engine about every flow; a wrong verdict names the case and the deciding filter.
inline void expectVerdicts(const std::vector<FlowCase>& cases) {
    for (const auto& c : cases) {
        const winshim::testing::Verdict v = winshim::testing::classify(*c.layer, c.connection);
        EXPECT_EQ(v.action == FWP_ACTION_BLOCK, c.blocked) << c.what << ": " << describeVerdict(*c.layer, v);
    }
}

}  // namespace tkxtest

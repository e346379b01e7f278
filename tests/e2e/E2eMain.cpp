// Entry of the whole-program tests: the program starts as `main` starts it, against the
// simulators, and the tests run on its event loop once its window shows; their result is the
// program's exit code.
#include <gtest/gtest.h>

#include "ApplicationHarness.h"
#include "E2eSession.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return apptest::runProgram(argc, argv, "tkx-e2e-", e2e::daemonArguments(), [] {
        e2e::useOneEthernetAdapter();
        return RUN_ALL_TESTS();
    });
}

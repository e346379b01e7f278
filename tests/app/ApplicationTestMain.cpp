// Test entry of the programs that build the application object in-process: the harness makes it
// with its peers before the tests and ends everything after them.
#include <gtest/gtest.h>

#include "ApplicationHarness.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = apptest::startApplication(argc, argv, "tkx-application-test-") ? RUN_ALL_TESTS() : 1;
    return apptest::stopApplication() ? rc : 1;
}

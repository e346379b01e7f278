// The suppressions that ThreadSanitizer builds of the tests run with quiet the
// hand-overs Qt makes unseen (it is not built with ThreadSanitizer); they must
// not hide a race in work that the Qt run loop runs, with Qt frames below it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testsupport/Process.h"

using namespace std::chrono_literals;

namespace {

TEST(TsanSuppressions, ARaceInWorkTheQtRunLoopRunsIsStillReported) {
    const auto run = tkxtest::runProcess(TKX_QT_RACE_PROBE, {}, 120s,
                                         {{"TSAN_OPTIONS", "suppressions=" TKX_TSAN_SUPPRESSIONS " exitcode=0"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("qt_race_probe.cpp"), std::string::npos) << run.err;
}

}  // namespace

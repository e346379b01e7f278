// Test entry of the programs that build the application object in-process: the harness makes it
// with its peers before the tests and ends everything after them.
#include <gtest/gtest.h>

#include "ApplicationHarness.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = apptest::startApplication(argc, argv, "tkx-application-test-") ? RUN_ALL_TESTS() : 1;
    apptest::stopApplication();
    return rc;
}

// In sanitizer builds: Qt's offscreen platform plugin leaks its screen at exit, and Qt Quick
// keeps the pages' decoded pictures and their textures in caches it never frees.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libcares.so\nleak:QQuickPixmap::load\nleak:QSGRenderContext::"
           "textureForFactory\n"
           "leak:QQuickTextureFactory::textureFactoryForImage\nleak:QQuickImage::updatePaintNode\n";
}

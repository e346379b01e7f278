/*
 * Holds the one process-wide pointer to the application object; it is not owned, so whoever
 * installs it keeps it alive.
 */
#include "ScreensApp.h"

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<IScreensApp*> installed{nullptr};
}

void setScreensApp(IScreensApp* app) { installed = app; }

IScreensApp& screensApp() {
    IScreensApp* app = installed.load();
    if (!app) throw std::logic_error("a page was created before the application object was installed");
    return *app;
}

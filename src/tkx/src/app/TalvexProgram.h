// The whole run of the GUI program, as `main` calls it and as tests run it in-process:
// start-up (log, settings, single instance), the application object with its services, the
// QML engine and the event loop, until the program quits.
#pragma once

#include "app/TKXApplication.h"

// Returns the program's exit code.
int runTalvexVpn(int& argc, char** argv, TKXApplicationSetup setup = {});

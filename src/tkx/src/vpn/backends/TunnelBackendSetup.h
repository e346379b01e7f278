// What the tunnel back-ends take from their surroundings besides the services of VPN control
// (the daemon client and the GUI thread, handed to their constructors): the folders they work with, the machine
// whose tool builds they pick, and where their daemon requests wait for the answer. The
// standard setup serves the program; tests give their own.
#pragma once

#include <string>

#include "rx/rx.h"
#include "vpn/backends/TunnelTools.h"

struct TunnelBackendSetup {
    std::string appDir;   // the application folder, holding the tunnel programs
    std::string dataDir;  // the application's local data folder, holding configuration files
    std::string logsDir;  // where the tunnel manager's log is dumped
    MachineProfile machine;
    // Daemon requests: each subscription through it gets a thread of its own; a back-end that polls
    // for a whole connection keeps one worker of it for that time.
    rx::coordination worker = rx::serialize_new_thread();

    // This program's application folder, local data and logs folders, and this machine.
    static TunnelBackendSetup standard();
};

// The GUI program TalvexVPN.
#include "app/TalvexProgram.h"
#include "startup/StartUp.h"

#if TKX_LOOPBACK_SERVICES
#include "demo/LoopbackServices.h"
#endif

namespace {
// From before `main` to the end of the process.
startup::ProgramMutex programMutex;
}  // namespace

int main(int argc, char* argv[]) {
    TKXApplicationSetup setup;
#if TKX_LOOPBACK_SERVICES
    // A build for tests and the demo reaches the simulators on loopback.
    useLoopbackServices(setup);
#endif
    return runTalvexVpn(argc, argv, setup);
}

// Builds for tests and the demo only (TKX_LOOPBACK_SERVICES): the program reaches the local
// simulators instead of the service. The web-API simulator's resolvers and DNS server and the
// test CA come from the environment:
//   TKX_SIM_DOH_PORT, TKX_SIM_DOT_PORT  the API-domain discovery resolvers on 127.0.0.1
//   TKX_SIM_DNS_PORT                    the DNS server for host names
//   TKX_SIM_CA_BUNDLE                   the CA bundle (else the application folder's)
//   TKX_REPORT_FIRST_FRAME=1            print "first frame <ns>" once the main window has
//                                       drawn its first frame, then quit (the start-up benchmark)
//   TKX_REPORT_SETTLED=1                print "settled <ns>" once the home page with the account
//                                       has been asked for, the start's refresh from the service
//                                       has been applied (or failed) and no frame has changed the
//                                       window's picture for a second, and go on running (the
//                                       signed-in start and memory benchmark); <ns>: the steady
//                                       clock at the last frame that changed it
//   TKX_DEMO_SIGN_IN="<e-mail> <password>"  the demo without a screen: signs in on the sign-in
//                                       page once it has been shown for six seconds
// Absent or invalid values leave that part as the build has it.
#pragma once

#include "app/TKXApplication.h"

void useLoopbackServices(TKXApplicationSetup& setup);

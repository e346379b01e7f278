// The tunnel back-ends the controller's registry makes: the WireGuard-based (id 2) and the
// AmneziaWG-based (id 3) `Wireguard`, and the TLS tunnel's `Xray` (id 4), each with the
// standard setup.
#pragma once

#include <map>

#include "vpn/control/VpnBackendRegistry.h"

std::map<int, VpnBackendFactory> tunnelBackendFactories();

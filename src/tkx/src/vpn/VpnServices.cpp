/*
 * Turns an unfilled service field into an exception that says who needs what.
 */
#include "vpn/VpnServices.h"

#include <stdexcept>

void VpnServices::require(const char* user) const {
    // The first gap ends the chain: without tkxd and settings, only "the daemon client" is named.
    const char* missing = !tkxd            ? "the daemon client"
                          : !settings      ? "the settings"
                          : !mainThread    ? "the GUI thread's coordination"
                          : !rethrowLogout ? "the sign-out funnel"
                          : !apiAddresses  ? "the API addresses"
                                           : nullptr;
    if (missing) throw std::invalid_argument(std::string(user) + " needs " + missing);
}

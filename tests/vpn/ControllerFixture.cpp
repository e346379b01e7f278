/*
 * Builds the account data the controller tests start from as a fresh value on each call, so a
 * change to one copy leaves the others alone.
 */
#include "ControllerFixture.h"

#include <climits>

namespace vpntest {

Config standardConfig() {
    const std::string dns = "10.10.10.10";
    Config c;
    ServerLocation de;
    de.code = "de";
    de.name = "Germany";
    de.hosts = {"10.0.0.1"};
    ServerLocation nl;
    nl.code = "nl";
    nl.name = "Netherlands";
    nl.hosts = {"10.0.1.1", "10.0.1.2"};
    nl.shadow_protocol = 3;
    ServerLocation us;
    us.code = "us";
    us.name = "Allow-list";
    us.hosts = {"10.0.2.1"};
    us.wl = true;
    c.locations = {de, nl, us};
    c.presets[1] = {{1, 2, 51820, "udp", dns}};
    c.presets[2] = {{2, 2, 51820, "", dns}, {2, 2, 443, "", dns}};
    c.presets[3] = {{3, 3, 4000, "", dns}};
    c.presets[4] = {{4, 4, INT_MAX, "", dns}, {4, 4, 8443, "", dns}};
    // Protocol 2 is absent here although it has presets above, and the order is not numeric: keep
    // both when editing.
    c.protocols = {1, 4, 3};
    return c;
}

}  // namespace vpntest

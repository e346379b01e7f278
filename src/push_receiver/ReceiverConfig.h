// Fixed configuration of the receiver's deployment: the values that identify
// the product and the push project. They are not options of the program.
#pragma once

namespace receiver_config {

// Organisation identity of the program (its settings and data folders).
inline constexpr char kOrganizationName[] = "talvexvpn";
inline constexpr char kOrganizationDomain[] = "talvexvpn.com";
inline constexpr char kApplicationName[] = "tkxfb";

}  // namespace receiver_config

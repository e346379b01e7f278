// The web transport's build-time values (see WebBuildConfig.cmake), unmasked at use.
// Key material comes back only as SecureBuffer.
#pragma once

#include "common/secure_buffer.h"

#include <string>

namespace webconfig {

std::string defaultDomain();
std::string developmentDomain();
std::string resolverZone();    // zone of the random-label resolvers
std::string opensslProgram();  // the OpenSSL command-line tool of this build
std::string discoveryZone();
std::string primaryResolverHost(int index);   // 1..6
std::string primaryResolverPath(int index);   // 1..6
std::string fallbackResolverHost(int index);  // 1..6
std::string fallbackResolverPath(int index);  // 1..6
std::string fallbackPinnedAddress();          // of entry 3 of the second group

SecureBuffer payloadPassphrase();
SecureBuffer labelConstructorText();
SecureBuffer labelInnerText1();
SecureBuffer labelInnerText2();

}  // namespace webconfig

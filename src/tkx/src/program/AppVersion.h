// The program's version and the source revision it was built from, written to the log
// at start and reported to the update feed and the web API.
#pragma once

#include <string>

inline const std::string kApplicationVersion = "4.1.24";
// The first seven hexadecimal digits of the source revision, filled in at build time.
extern const std::string kBuildIdentifier;

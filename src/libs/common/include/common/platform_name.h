// The platform word the web API, the subscription link and the support upload expect.
#pragma once

#include <string>

// Always "win": the service knows this client as its Windows client.
std::string platformName();

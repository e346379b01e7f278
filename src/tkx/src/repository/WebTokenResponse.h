// The reply of "web-token": the token that the account's web pages take in their links.
#pragma once

#include <string>

struct WebTokenResponse {
    std::string token;
};

// Turns the "account" and "web-token" replies into the AccountInfo the pages use: the paid
// state by the local clock, the links with the web token and the colour theme.
#pragma once

#include <string>

#include "repository/AccountInfo.h"
#include "repository/AccountInfoResponse.h"
#include "repository/WebTokenResponse.h"

// Reads the clock; `themeIndex` is the settings' colour theme; never fails.
AccountInfo buildAccountInfo(const AccountInfoResponse& account, const WebTokenResponse& webToken, int themeIndex);

// The URL with the query item "token" = the web token.
std::string addTokenParam(const std::string& url, const std::string& webToken);

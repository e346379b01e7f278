// The link to the service's subscription page for the signed-in account: the account's
// payment domain, the session token the page signs the user in with, the platform and the
// interface language as query items, and the user's colour theme.
#pragma once

#include <QString>

#include <string>

struct AccountInfo;

// "https://<pay_domain>/subscribe?token=..&platform=..&lang=..[&theme=..]", each value
// escaped as a query value. Empty when `pay_domain` is not a host name with an optional
// port, so that no reply can make the link point anywhere else. `lang` is "en" or "ru".
QString subscriptionUrl(const AccountInfo& info, const std::string& token, const std::string& lang, int themeIndex);

// A DNS host name (or IPv4 address) with an optional port from 1 to 65535.
bool isHostWithOptionalPort(const QString& text);

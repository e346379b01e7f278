// Parsers of the web API's replies. Each takes a reply body and returns its record; an
// empty body gives the default record. A reply with "error" true raises LogoutException
// (with "logged" false) or ReplyError; a body that is not JSON raises std::runtime_error
// "JSON parse error: ..."; a member of the wrong type raises the JSON library's type error.
// Pure functions: no state, no input or output, no logging; safe on any thread.
#pragma once

#include <string>
#include <vector>

#include "repository/AccountInfoResponse.h"
#include "repository/GeoResponse.h"
#include "repository/HostResponse.h"
#include "repository/PromoInfo.h"
#include "repository/TranslationsResponse.h"
#include "repository/TunnelReplies.h"
#include "repository/WebTokenResponse.h"

AccountInfoResponse parseAccountInfo(const std::string& body);
WebTokenResponse parseWebTokenResponse(const std::string& body);
PromoInfo parsePromoInfo(const std::string& body);
// "ok" of a push-token (un)registration reply; false when absent or the body is empty.
bool parseFBRegisterUnregisterReply(const std::string& body);
GeoResponse parseGeoResponse(const std::string& body);
TranslationsResponse parseTranslationsResponse(const std::string& body);

HostResponse parseHostsResponse(const std::string& body);
WgResponse parseWgResponse(const std::string& body);
AWgResponse parseAWgResponse(const std::string& body);
// The "obfs/xray" template: the body itself, never parsed.
std::string passThroughText(const std::string& body);
std::vector<int> parseObfsXrayPorts(const std::string& body);
ObfsT2sResponse parseObfsT2SFunc(const std::string& body);

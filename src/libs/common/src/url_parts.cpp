#include "common/url_parts.h"

#include <boost/algorithm/string.hpp>

#include <stdexcept>

namespace requests {

UrlParts parseUrl(const std::string& url) {
    UrlParts parts;
    std::string rest = url;
    const size_t colon = url.find(':');
    if (colon != std::string::npos && url.compare(colon + 1, 2, "//") == 0) {
        parts.scheme = boost::algorithm::to_lower_copy(url.substr(0, colon));
        rest = url.substr(colon + 3);
    } else {
        parts.scheme = "http";
    }
    std::string authority = rest.substr(0, rest.find('/'));
    boost::algorithm::trim(authority);
    std::string portText;
    const size_t lastColon = authority.rfind(':');
    if (lastColon != std::string::npos) {
        parts.host = boost::algorithm::trim_copy(authority.substr(0, lastColon));
        portText = boost::algorithm::trim_copy(authority.substr(lastColon + 1));
    } else {
        parts.host = authority;
    }
    const bool numeric = !portText.empty() && portText.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
        try {
            parts.port = std::stoi(portText);
        } catch (const std::out_of_range&) {
            throw std::out_of_range("stoi argument out of range");
        }
    } else {
        parts.port = boost::algorithm::iequals(parts.scheme, "https") ? 443 : 80;
    }
    return parts;
}

}  // namespace requests

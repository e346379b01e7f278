#include "common/url_parts.h"

#include <curl/curl.h>

#include <memory>
#include <new>
#include <string>

#include "common/mask_host_names.h"
#include "common/requests_exception.h"

namespace requests {

namespace {

// The flags with which a transfer hands its URL to the URL parser: a URL without a scheme has
// one guessed from its host, and a scheme libcurl does not speak still parses.
constexpr unsigned int kTransferFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

struct UrlHandle {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// One part of a parsed URL; `code` tells why there is none.
std::string part(CURLU* url, CURLUPart which, unsigned int flags, CURLUcode& code) {
    char* text = nullptr;
    code = curl_url_get(url, which, &text, flags);
    std::string value = code == CURLUE_OK && text ? text : "";
    curl_free(text);
    return value;
}

[[noreturn]] void reject(const std::string& url, const std::string& why) {
    throw CurlException(maskHostNames("URL rejected: " + url + " - " + why));
}

}  // namespace

UrlParts parseUrl(const std::string& url) {
    const std::unique_ptr<CURLU, UrlHandle> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), kTransferFlags);
    if (code != CURLUE_OK) reject(url, curl_url_strerror(code));

    // The transfer takes the normalised URL before its parts, and libcurl 7.88 then gives a host
    // with each '%' it holds written as "%25": the host read after that is the one it looks up.
    part(parsed.get(), CURLUPART_URL, 0, code);
    if (code != CURLUE_OK) reject(url, curl_url_strerror(code));

    UrlParts parts;
    parts.scheme = part(parsed.get(), CURLUPART_SCHEME, 0, code);
    if (code != CURLUE_OK) reject(url, curl_url_strerror(code));
    // The transfer looks up an international name in its ASCII form; in a locale where that
    // form cannot be made, the transfer fails as well.
    parts.host = part(parsed.get(), CURLUPART_HOST, CURLU_PUNYCODE, code);
    if (code != CURLUE_OK) {
        part(parsed.get(), CURLUPART_HOST, 0, code);
        reject(url, code == CURLUE_OK ? "Host name has no ASCII form" : curl_url_strerror(code));
    }
    const std::string port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, code);
    if (code != CURLUE_OK) reject(url, curl_url_strerror(code));
    parts.port = std::stoi(port);  // libcurl gives 0 to 65535 only
    return parts;
}

std::string pinnedHostPort(const UrlParts& parts, const std::string& url) {
    // A resolve entry's host ends at its first colon.
    if (!parts.host.empty() && parts.host.front() == '[')
        throw CurlException(maskHostNames("Addresses cannot be pinned for an IPv6 address host: " + url));
    return parts.host + ":" + std::to_string(parts.port);
}

std::string resolveEntry(const std::string& hostPort, const std::string& addresses) {
    return (hostPort.rfind('-', 0) == 0 ? "+" : "") + hostPort + ":" + addresses;
}

}  // namespace requests

// The parts of a URL the HTTP client pins to addresses, against libcurl's own transfer. Any text
// is either refused (requests::CurlException), and then a transfer of it neither resolves a name
// nor opens a connection, or read as libcurl's URL parser reads it with the transfer's flags, and
// then a transfer pinned as the client pins it (pinnedHostPort, resolveEntry) connects
// only to the pinned address and resolves no name: the pins apply to every URL accepted. No
// transfer sends anything: each connection is refused as it is about to be opened, and each
// resolution before it starts.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "common/requests.h"
#include "common/requests_exception.h"
#include "common/url_parts.h"

namespace {

const char* const kPin = "127.0.0.98";

// Where one transfer went, as libcurl was about to go there.
struct Reach {
    std::vector<std::string> connections;  // "address port" of each connection it was about to open
    bool resolved = false;                 // it began to resolve a name
};

curl_socket_t refuseConnection(void* data, curlsocktype, curl_sockaddr* address) {
    auto* reach = static_cast<Reach*>(data);
    char text[INET6_ADDRSTRLEN] = "?";
    int port = -1;
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address->family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    reach->connections.push_back(std::string(text) + " " + std::to_string(port));
    return CURL_SOCKET_BAD;
}

int refuseResolution(void*, void*, void* data) {
    static_cast<Reach*>(data)->resolved = true;
    return 1;
}

struct EasyHandle {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A transfer of `url` with the client's settings and the resolve entry `entry` ("" for none),
// over HTTP(S) only and never through a proxy.
Reach transfer(const std::string& url, const std::string& entry) {
    Reach reach;
    const std::unique_ptr<CURL, EasyHandle> easy(requests::createEasyHandle(url, 2000));
    std::unique_ptr<curl_slist, SlistFree> resolve;
    if (!entry.empty()) {
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(easy.get(), CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETFUNCTION, &refuseConnection);
    curl_easy_setopt(easy.get(), CURLOPT_OPENSOCKETDATA, &reach);
    curl_easy_setopt(easy.get(), CURLOPT_RESOLVER_START_FUNCTION, &refuseResolution);
    curl_easy_setopt(easy.get(), CURLOPT_RESOLVER_START_DATA, &reach);
    FUZZ_CHECK(curl_easy_perform(easy.get()) != CURLE_OK);
    return reach;
}

// libcurl's reading of `url` as its transfer reads it (flags, order); false when it refuses it.
bool curlReads(const std::string& url, requests::UrlParts& parts) {
    CURLU* parsed = curl_url();
    bool read = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        // In the transfer's order: the normalised URL first, which may change how the host reads.
        char *normalised = nullptr, *scheme = nullptr, *host = nullptr, *port = nullptr;
        read = curl_url_get(parsed, CURLUPART_URL, &normalised, 0) == CURLUE_OK &&
               curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(parsed, CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK &&
               curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
        if (read) parts = {host, std::stoi(port), scheme};
        curl_free(normalised);
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // libcurl reads a URL up to its first NUL byte, as the client hands it over.
    const std::string url(tkxfuzz::text(data, size).substr(0, tkxfuzz::text(data, size).find('\0')));
    requests::UrlParts expected;
    const bool curlAccepts = curlReads(url, expected);
    requests::UrlParts parts;
    try {
        parts = requests::parseUrl(url);
    } catch (const requests::CurlException&) {
        FUZZ_CHECK(!curlAccepts);
        const Reach reach = transfer(url, "");
        FUZZ_CHECK(reach.connections.empty() && !reach.resolved);
        return 0;
    }
    FUZZ_CHECK(curlAccepts);
    FUZZ_CHECK(parts.host == expected.host && parts.port == expected.port && parts.scheme == expected.scheme);
    if (parts.scheme != "http" && parts.scheme != "https") return 0;

    std::string hostPort;
    try {
        hostPort = requests::pinnedHostPort(parts, url);
    } catch (const requests::CurlException&) {
        FUZZ_CHECK(parts.host.front() == '[');  // only an IPv6 address cannot be pinned
        return 0;
    }
    const Reach reach = transfer(url, requests::resolveEntry(hostPort, kPin));
    FUZZ_CHECK(!reach.resolved);
    for (const std::string& connection : reach.connections)
        FUZZ_CHECK(connection == std::string(kPin) + " " + std::to_string(parts.port));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"https", "https://api.example.test:8443/v1/x?y=1"},
            {"ipv6", "http://[::1]:80/"},
            {"bare", "example.test"},
            {"user", "HTTPS://user:pw@host.test/path"},
            {"user-and-port", "https://user@api.example.test:8443/"},
            {"percent-encoded-host", "https://%61pi.ex%61mple.test/v1"},
            {"query-after-port", "https://api.example.test:8443?x=1"},
            {"fragment-after-port", "https://api.example.test:8443#top"},
            {"shorthand-ipv4", "https://127.1:8443/"},
            {"ipv4-as-number", "http://2130706433/"},
            {"upper-case", "HTTPS://API.EXAMPLE.TEST:08443/"},
            {"default-port", "https://api.example.test:443/"},
            {"trailing-dot", "https://api.example.test.:8443/"},
            {"international", "https://b\u00FCcher.example.test/"},
            {"bad-port", "https://api.example.test:99999999999/"},
            {"percent-in-host", "https://api%25x.example.test%/"},
            {"leading-hyphen", "https://-api.example.test:8443/"}};
}

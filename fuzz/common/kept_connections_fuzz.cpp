// The HTTP client's choice of a kept connection, against libcurl's own view of the connections a
// channel's multi handle holds. Each input is a run of transfers to URLs that spell a few hosts
// in any letter case, with and without the default port, with leading zeros, with a user name;
// pinned to some of three addresses or to none; reads and requests that may not be sent twice;
// ending with a connection made, none, a redirect elsewhere or the transfer abandoned; some
// channels held while the next transfers take theirs. What must hold:
//  - two URLs have one place exactly when libcurl takes their connections for one (its URL parser
//    gives the same scheme, the same host but for letter case and the same port number);
//  - a transfer the client lets ride the connection its channel's handle holds (libcurl reuses
//    it: no fresh connection asked, the same connection in libcurl's eyes) is a read, and the
//    connection was made to an address its pins name, or without pins when it has none.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "kept_connections.h"

namespace {

using requests::detail::Channel;

const char* const kHosts[] = {"api.example", "api.other", "127.0.0.1", "[::1]"};
const char* const kAddresses[] = {"127.0.0.1", "127.0.0.2", "::1"};
const char* const kResolved = "192.0.2.1";  // where a name without pins resolves; no pin names it

// A connection libcurl holds in a channel's handle, as libcurl tells it apart from others.
struct Held {
    std::string key;      // scheme, host in lower case, port number
    std::string address;  // the address it goes to
    std::string pins;     // the pins it was made under, "" when none
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// libcurl's own reading of a URL: what it compares to reuse a connection.
std::string curlKey(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string key;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            key = lower(scheme) + "://" + lower(host) + ":" + std::to_string(std::stol(port));
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return key;
}

// Every letter of `text` in the case the bits of `mask` say, cycling through them.
std::string spell(const std::string& text, std::uint8_t mask) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (mask >> (i % 8) & 1) out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

std::string urlOf(std::uint8_t shape, std::uint8_t caseMask) {
    const bool https = !(shape & 1);
    const std::string scheme = spell(https ? "https" : "http", (shape & 2) ? 0xff : 0);
    const std::string host = spell(kHosts[(shape >> 2) & 3], caseMask);
    const std::string def = https ? "443" : "80";
    const std::string ports[] = {"", ":" + def, ":0" + def, ":", ":8443", ":08443", ":" + def, ":8444"};
    const std::string user = (shape & 0x80) ? "user:pw@" : "";
    return scheme + "://" + user + host + ports[(shape >> 4) & 7] + "/v1/x?y=1";
}

std::string bare(const std::string& address) {
    return address.size() >= 2 && address.front() == '[' ? address.substr(1, address.size() - 2) : address;
}

bool names(const std::string& pins, const std::string& address) {
    std::size_t start = 0;
    while (start <= pins.size()) {
        const std::size_t comma = std::min(pins.find(',', start), pins.size());
        if (bare(pins.substr(start, comma - start)) == address) return true;
        start = comma + 1;
    }
    return false;
}

// A socket that stays open with nothing to read: what a kept connection at rest looks like.
int restingSocket() {
    static int ends[2] = {-1, -1};
    if (ends[0] < 0) socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    return ends[0];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 3 * 48) return 0;
    // Each input from an empty pool: the channels earlier inputs left are taken and closed (the
    // pool keeps 16 at most).
    for (int i = 0; i <= 16; ++i) requests::detail::takeChannel("drain://", "");
    std::map<const Channel*, Held> handles;  // what each channel's handle holds, in libcurl's eyes
    std::vector<std::unique_ptr<Channel>> held;
    std::vector<std::string> urls;
    for (std::size_t at = 0; at + 3 <= size; at += 3) {
        const std::uint8_t shape = data[at], caseMask = data[at + 1], how = data[at + 2];
        const std::string url = urlOf(shape, caseMask);
        const std::string place = requests::detail::placeOf(url);
        const std::string key = curlKey(url);
        FUZZ_CHECK(!key.empty());
        for (const std::string& other : urls)
            FUZZ_CHECK((requests::detail::placeOf(other) == place) == (curlKey(other) == key));
        FUZZ_CHECK(requests::detail::placeOf(place) == place);
        urls.push_back(url);

        std::string pins;
        for (int i = 0; i < 3; ++i)
            if (how >> i & 1)
                pins += std::string(pins.empty() ? "" : ",") + (i == 2 && (how & 0x80) ? "[::1]" : kAddresses[i]);
        const bool repeatable = how & 0x08;
        const int ending = (how >> 4) & 3;  // 0 connected, 1 no connection, 2 redirected elsewhere, 3 abandoned
        const bool lastPin = how & 0x40;    // the pin that answers: the last one, else the first

        std::unique_ptr<Channel> channel = requests::detail::takeChannel(place, pins);
        const bool fresh = requests::detail::needsOwnConnection(*channel, place, pins, repeatable);
        const auto found = handles.find(channel.get());
        const bool rides = !fresh && found != handles.end() && found->second.key == key;
        if (rides) {
            const Held& connection = found->second;
            FUZZ_CHECK(repeatable);
            FUZZ_CHECK(pins.empty() ? connection.pins.empty() : names(pins, connection.address));
        }

        // A connection that failed, or a transfer abandoned, leaves what the handle held there.
        requests::detail::TransferEnd end;
        if (ending == 0 && rides) {
            end.place = place;
            end.socket = restingSocket();
            end.peer = found->second.address;
        } else if (ending == 0 || ending == 2) {
            Held made{key, kResolved, pins};
            end.place = place;
            if (!pins.empty()) {
                const std::size_t cut = lastPin ? pins.rfind(',') : std::string::npos;
                made.address = bare(cut != std::string::npos ? pins.substr(cut + 1) : pins.substr(0, pins.find(',')));
            }
            if (ending == 2) {  // the reply sent it elsewhere, which it reached by a name of its own
                const std::string elsewhere = "https://elsewhere.example/";
                made = Held{curlKey(elsewhere), kResolved, ""};
                end.place = requests::detail::placeOf(elsewhere);
            }
            handles[channel.get()] = made;
            end.socket = restingSocket();
            end.peer = made.address;
            end.madeConnection = true;
        } else if (ending == 1) {
            end.place = place;
        }
        requests::detail::keepConnection(*channel, place, pins, {}, end);
        if (how & 0x80 && held.size() < 3) {
            held.push_back(std::move(channel));
        } else {
            requests::detail::returnChannel(std::move(channel), true);
            if (!held.empty() && (shape & 0x40)) {
                requests::detail::returnChannel(std::move(held.front()), true);
                held.erase(held.begin());
            }
        }
    }
    for (auto& channel : held) requests::detail::returnChannel(std::move(channel), true);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    // A transfer is three bytes: shape (bit 0 http, bit 1 scheme in capitals, bits 2-3 the host,
    // bits 4-6 the port's spelling, bit 7 a user name), the host's letter case, and how it goes
    // (bits 0-2 the pins, bit 3 a read, bits 4-5 its ending, bit 6 the last pin answers, bit 7
    // its channel held while the next ones run, and ::1 written in brackets). Bit 6 of the shape
    // also gives back the channel held longest.
    const auto transfer = [](std::uint8_t shape, std::uint8_t caseMask, std::uint8_t how) {
        return std::string{char(shape), char(caseMask), char(how)};
    };
    return {
        // Pinned to 127.0.0.1, then to 127.0.0.2 with the host in capitals and ":443" written.
        {"capitals-and-default-port", transfer(0x00, 0x00, 0x09) + transfer(0x10, 0xff, 0x0a)},
        // ... and a request that may not be sent twice after a read, spelt differently.
        {"post-after-capitals", transfer(0x00, 0x00, 0x09) + transfer(0x20, 0x55, 0x01)},
        // A connection that failed leaves the older one in the handle; the same pins again.
        {"failed-then-again", transfer(0x00, 0x00, 0x09) + transfer(0x00, 0x00, 0x1a) + transfer(0x00, 0x00, 0x0a)},
        // Pins that grew ride the connection; the old pins again; then without pins.
        {"grown-pins",
         transfer(0x00, 0, 0x09) + transfer(0x00, 0, 0x4b) + transfer(0x00, 0, 0x0a) + transfer(0x00, 0, 0x08)},
        // A redirect elsewhere, then the first place again with its pins.
        {"redirected", transfer(0x00, 0, 0x29) + transfer(0x00, 0, 0x09)},
        // IPv6 pins with and without brackets, an IPv6 host, ports with leading zeros, held channels.
        {"ipv6-and-held",
         transfer(0x5c, 0x0f, 0x8c) + transfer(0x2c, 0, 0x8c) + transfer(0x4c, 0xf0, 0x0c) + transfer(0x0c, 0, 0x0c)},
        {"http-and-users", transfer(0x81, 0x12, 0x09) + transfer(0x13, 0x21, 0x09) + transfer(0x23, 0, 0x09)},
    };
}

/*
 * Reads the timeout out of Keep-Alive header lines and remembers the last one for each place in a
 * table that threads share under a mutex. keepAliveTimeout only parses; a timeout enters the table
 * through learnKeepAlive. idleLimit then takes the remembered value, or the default, and shortens
 * it.
 */
#include "server_keep_alive.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>

namespace requests::detail {

namespace {

// Places remembered at most; the client speaks to a handful.
constexpr std::size_t kKeptPlaces = 64;
constexpr std::chrono::milliseconds kWayThere{1000};
// Longer announcements are taken as this (a day): nothing rests that long in the pool.
constexpr std::int64_t kLongestTimeout = 86400;

// `prefix` has to be given in lower case, as only the characters of `text` are lowered.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The end also loses the CR and LF that close a header line.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

class KeepAliveTable {
 public:
    void learn(const std::string& place, std::chrono::seconds timeout) {
        std::lock_guard<std::mutex> lock(mutex_);
        // In a full table a new place displaces the first one in key order, not the oldest; a
        // known place is updated without displacing another.
        if (known_.size() >= kKeptPlaces && known_.find(place) == known_.end()) known_.erase(known_.begin());
        known_[place] = timeout;
    }

    std::chrono::seconds timeoutOf(const std::string& place) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = known_.find(place);
        return it == known_.end() ? kDefaultKeepAlive : it->second;
    }

 private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::seconds> known_;
};

// Lives until the process ends, as the connection pool does.
KeepAliveTable& table() {
    static auto* kept = new KeepAliveTable;
    return *kept;
}

}  // namespace

std::optional<std::chrono::seconds> keepAliveTimeout(std::string_view headerLine) {
    if (!startsWithNoCase(headerLine, "keep-alive:")) return std::nullopt;
    std::string_view rest = headerLine.substr(11);
    // Parameters separated by commas: "timeout=5, max=100".
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!startsWithNoCase(item, "timeout=")) continue;
        const std::string_view digits = trimmed(item.substr(8));
        // Twelve digits at most keep the sum well within 64 bits. The first timeout parameter
        // decides: if it is unusable, later ones are not tried.
        if (digits.empty() || digits.size() > 12) return std::nullopt;
        std::int64_t seconds = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            seconds = seconds * 10 + (c - '0');
        }
        return std::chrono::seconds(std::min(seconds, kLongestTimeout));
    }
    return std::nullopt;
}

void learnKeepAlive(const std::string& place, std::chrono::seconds timeout) { table().learn(place, timeout); }

std::chrono::milliseconds idleLimit(const std::string& place) {
    const std::chrono::milliseconds timeout = table().timeoutOf(place);
    // 5 s gives 4 s, 1 s gives 500 ms and the default 50 s gives 49 s; a timeout of 0 gives 0.
    return timeout - std::min(kWayThere, timeout / 2);
}

}  // namespace requests::detail

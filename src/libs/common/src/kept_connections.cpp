#include "kept_connections.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "common/requests_exception.h"
#include "server_keep_alive.h"
#include "winshim/winsock.h"

namespace requests::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Free channels kept at most; each holds at most one connection.
constexpr std::size_t kKeptChannels = 16;
// libcurl reuses no connection idle for longer (its CURLOPT_MAXAGE_CONN default): a channel
// unused for that long holds nothing worth keeping.
constexpr auto kChannelMaxIdle = std::chrono::seconds(118);

class ChannelPool {
 public:
    std::unique_ptr<Channel> take(const std::string& place, const std::string& pins) {
        std::unique_ptr<Channel> taken;
        std::vector<std::unique_ptr<Channel>> stale;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            for (auto it = free_.begin(); it != free_.end();) {
                if (now - (*it)->lastUsed > kChannelMaxIdle) {
                    stale.push_back(std::move(*it));
                    it = free_.erase(it);
                } else {
                    ++it;
                }
            }
            // The most recently used channel that went to the same place with the same pins
            // holds the connection this transfer can use; else one that keeps no connection.
            // One that keeps a connection to another place is left to it: transfers to two
            // places on many threads would otherwise take each other's connections in turn,
            // and none would ride a kept one (the pool keeps kKeptChannels at most).
            auto match = std::find_if(free_.rbegin(), free_.rend(), [&](const std::unique_ptr<Channel>& c) {
                return c->place == place && c->pins == pins;
            });
            if (match == free_.rend())
                match = std::find_if(free_.rbegin(), free_.rend(), [&](const std::unique_ptr<Channel>& c) {
                    return c->place == place && c->socket != CURL_SOCKET_BAD && pinsAdmit(*c, pins);
                });
            if (match != free_.rend()) {
                taken = std::move(*match);
                free_.erase(std::next(match).base());
            } else {
                const auto empty = std::find_if(free_.begin(), free_.end(), [](const std::unique_ptr<Channel>& c) {
                    return c->socket == CURL_SOCKET_BAD;
                });
                if (empty != free_.end()) {
                    taken = std::move(*empty);
                    free_.erase(empty);
                }
            }
        }
        stale.clear();  // closed outside the lock
        if (!taken) taken = std::make_unique<Channel>();
        return taken;
    }

    void give(std::unique_ptr<Channel> channel) {
        std::unique_ptr<Channel> oldest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            channel->lastUsed = Clock::now();
            free_.push_back(std::move(channel));  // ordered by last use, oldest first
            if (free_.size() > kKeptChannels) {
                oldest = std::move(free_.front());
                free_.erase(free_.begin());
            }
        }
    }

 private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Channel>> free_;
};

// The pool and the share live until the process ends: a transfer on a worker thread may
// still be returning its channel while the program's static objects go.
ChannelPool& pool() {
    static ChannelPool* kept = new ChannelPool;
    return *kept;
}

// libcurl asks for one kind of data at a time; each kind has its own lock.
std::array<std::mutex, CURL_LOCK_DATA_LAST>& shareLocks() {
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>;
    return *locks;
}

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks().at(std::size_t(data)).lock(); }

void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks().at(std::size_t(data)).unlock(); }

CURLSH* makeShare() {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return share;
}

}  // namespace

Channel::Channel() : multi(curl_multi_init()), lastUsed(Clock::now()) {
    if (!multi) throw CurlException("multi curl cannot be initialized!");
    // One transfer at a time runs in a channel: its one connection is the one to keep.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
}

Channel::~Channel() {
    if (multi) curl_multi_cleanup(multi);
}

std::unique_ptr<Channel> takeChannel(const std::string& place, const std::string& pins) {
    return pool().take(place, pins);
}

void returnChannel(std::unique_ptr<Channel> channel, bool usable) {
    if (channel && usable) pool().give(std::move(channel));
}

namespace {

// An address as libcurl names a connection's peer: without the brackets of an IPv6 pin.
std::string_view bare(std::string_view address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        return address.substr(1, address.size() - 2);
    return address;
}

}  // namespace

bool pinsAdmit(const Channel& channel, const std::string& pins) {
    if (channel.pins == pins) return true;
    if (pins.empty() || channel.peer.empty()) return false;
    std::string_view rest(pins);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (bare(rest.substr(0, comma)) == bare(channel.peer)) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

bool mayReuse(const Channel& channel, std::chrono::milliseconds idleLimit) {
    if (channel.socket == CURL_SOCKET_BAD) return true;
    if (Clock::now() - channel.lastUsed >= idleLimit) return false;
    if (channel.multiplexed) return true;
    WSAPOLLFD state{};
    state.fd = channel.socket;
    state.events = POLLIN;
    // Anything to read on a connection at rest, its end included, or a socket in error.
    return WSAPoll(&state, 1, 0) == 0;
}

CURLSH* tlsSessions() {
    static CURLSH* share = makeShare();
    return share;
}

bool needsOwnConnection(const Channel& channel, const std::string& place, const std::string& pins, bool repeatable) {
    return channel.place != place || !pinsAdmit(channel, pins) || !repeatable || !mayReuse(channel, idleLimit(place));
}

void keepConnection(Channel& channel, const std::string& place, const std::string& pins,
                    std::vector<std::string> pinnedAt, const TransferEnd& end) {
    channel.pinnedAt = std::move(pinnedAt);  // in the handle's name cache now, whatever came of the transfer
    // A connection the transfer only rode was made under the pins the channel recorded for it;
    // one it neither made nor found there (no transfer does that) is not known.
    const bool known = end.madeConnection || channel.place == place;
    if (end.socket == CURL_SOCKET_BAD || end.place != place || !known) {
        channel.place.clear();
        channel.pins.clear();
        channel.socket = CURL_SOCKET_BAD;
        channel.peer.clear();
        channel.multiplexed = false;
        return;
    }
    if (end.madeConnection) channel.pins = pins;
    channel.place = place;
    channel.socket = end.socket;
    channel.peer = end.peer;
    channel.multiplexed = end.multiplexed;
}

std::string placeOf(const UrlParts& parts) {
    std::string place = parts.scheme + "://" + parts.host;
    // libcurl compares host names without regard to letter case; the ASCII form has no others.
    std::transform(place.begin(), place.end(), place.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return place + ":" + std::to_string(parts.port);
}

std::string placeOf(const std::string& url) { return placeOf(parseUrl(url)); }

}  // namespace requests::detail

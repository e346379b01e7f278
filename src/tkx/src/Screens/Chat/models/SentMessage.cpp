#include "models/SentMessage.h"

#include <algorithm>
#include <limits>

namespace {

// Used only when no conversation had been read before the send: how far the service's clock may
// be behind this computer's. The service stamps a message when it stores it, after the send
// began; a generous margin costs nothing, since a match inside it is the same text from the user
// that the support team already has.
constexpr std::int64_t kClocksApartSeconds = 15 * 60;

}  // namespace

std::int32_t newestIdOf(const std::vector<Message>& history) {
    std::int32_t newest = std::numeric_limits<std::int32_t>::min();
    for (const Message& m : history) newest = std::max(newest, m.id);
    return newest;
}

bool holdsSentMessage(const std::vector<Message>& history, const std::string& text, const SendMark& mark) {
    return std::any_of(history.begin(), history.end(), [&](const Message& m) {
        if (m.from != "user" || m.message != text) return false;
        // The service numbers messages as it stores them (the page orders them by that number):
        // one stored after the send began is numbered above every message read before it. That
        // holds whatever the two clocks say, and tells this message from the same words sent
        // before. The time is the fallback when nothing had been read.
        if (mark.newestId) return m.id > *mark.newestId;
        return m.time >= mark.began - kClocksApartSeconds;
    });
}

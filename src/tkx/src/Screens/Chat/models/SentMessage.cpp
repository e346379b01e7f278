#include "models/SentMessage.h"

#include <algorithm>
#include <limits>

std::int32_t newestIdOf(const std::vector<Message>& history) {
    std::int32_t newest = std::numeric_limits<std::int32_t>::min();
    for (const Message& m : history) newest = std::max(newest, m.id);
    return newest;
}

bool holdsSentMessage(const std::vector<Message>& history, const std::string& text, std::int32_t newestBefore) {
    // The service numbers messages as it stores them (the page orders them by that number): one
    // stored after the send went out is numbered above every message read before it, whatever
    // the clocks say. No time decides it: the same words sent a minute earlier are another
    // message, and the support team has that one already.
    return std::any_of(history.begin(), history.end(),
                       [&](const Message& m) { return m.from == "user" && m.message == text && m.id > newestBefore; });
}

// One message of the support conversation, as the web API lists it. A history is a
// std::vector<Message> in the order of the reply.
#pragma once

#include <cstdint>
#include <string>

struct Message {
    std::string from;       // "user" for the signed-in user's own messages, else the support team
    std::int32_t id = 0;    // the service's number; the page shows the highest first
    std::string message;    // may hold line breaks and rich-text markup
    std::int64_t time = 0;  // seconds since 1970-01-01 00:00 UTC

    friend bool operator==(const Message& a, const Message& b) {
        return a.from == b.from && a.id == b.id && a.message == b.message && a.time == b.time;
    }
    friend bool operator!=(const Message& a, const Message& b) { return !(a == b); }
};

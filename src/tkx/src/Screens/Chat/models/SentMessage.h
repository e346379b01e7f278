// How the page finds a message of its own in a conversation read after the message's send was
// cut: what the page knew as the send began, and the rule that tells whether the conversation
// holds that message.
#pragma once

#include "models/Message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SendMark {
    // The highest id of the last conversation read from the service before the send began; none
    // when none had been read (std::numeric_limits<std::int32_t>::min() for an empty one).
    std::optional<std::int32_t> newestId;
    // When the send began, in seconds since 1970-01-01 00:00 UTC on this computer's clock.
    std::int64_t began = 0;
};

// The highest id of `history`, or std::numeric_limits<std::int32_t>::min() when it is empty.
std::int32_t newestIdOf(const std::vector<Message>& history);

// Whether `history` holds the user's message `text` sent since `mark`: by the user, the same
// text byte for byte, and newer than anything the page knew when the send began.
bool holdsSentMessage(const std::vector<Message>& history, const std::string& text, const SendMark& mark);

// How the page finds a message of its own in a conversation read after the message's send was
// cut: the newest message of the conversation as read before the send went out, after every
// earlier request that may have added to it had ended, and the rule that tells whether the
// conversation read after the cut holds that message.
#pragma once

#include "models/Message.h"

#include <cstdint>
#include <string>
#include <vector>

// The highest id of `history`, or std::numeric_limits<std::int32_t>::min() when it is empty.
std::int32_t newestIdOf(const std::vector<Message>& history);

// Whether `history` holds the user's message `text` stored after `newestBefore`, the highest id
// of the conversation read before the send went out: by the user, the same text byte for byte,
// and numbered above it. The same words sent earlier are other messages, numbered below it.
bool holdsSentMessage(const std::vector<Message>& history, const std::string& text, std::int32_t newestBefore);

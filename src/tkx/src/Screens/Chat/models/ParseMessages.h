// The parser of the "support-history" reply: the conversation as a list of messages, or an
// exception: ReplyError (the service's error reply), ReplyNotUnderstood (no JSON object, a number
// out of range), LogoutException, or the JSON reader's own type errors.
#pragma once

#include "models/Message.h"

#include <string>
#include <vector>

// Pure and reentrant; never returns a partial list.
std::vector<Message> parseMessages(const std::string& text);

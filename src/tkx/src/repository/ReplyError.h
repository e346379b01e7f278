// The two ways a web-API reply can fail its request. ReplyError: the reply reports an error
// ("error" true); the text names the parser and carries the service's message, and the bare
// message stays available for pages that show it. ReplyNotUnderstood: the reply is not what the
// request expects (no JSON, no object where one belongs).
#pragma once

#include <stdexcept>
#include <string>

class ReplyError : public std::runtime_error {
 public:
    ReplyError(const std::string& parserName, std::string message)
        : std::runtime_error(parserName + " got the error message = " + message), message_(std::move(message)) {}

    // The service's own message, without the parser's name.
    const std::string& serverMessage() const { return message_; }

 private:
    std::string message_;
};

class ReplyNotUnderstood : public std::runtime_error {
 public:
    using std::runtime_error::runtime_error;
};

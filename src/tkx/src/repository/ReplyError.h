// A web-API reply that reports an error ("error" true): the text names the parser and
// carries the service's message; the bare message stays available for pages that show it.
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

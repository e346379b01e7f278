// The data side of the support page as its presenter uses it. Every operation returns a
// cold observable: calling it sends nothing; each subscription does the work once on the
// subscribing thread, emits one value and completes, or ends with an error (the history may
// emit the saved conversation before its error).
#pragma once

#include "models/Message.h"
#include "rx/rx.h"

#include <string>
#include <vector>

class IChatRepository {
 public:
    virtual ~IChatRepository() = default;
    // The conversation from the web API. When the request fails: the conversation the cache
    // saved, if it saved one, then the request's error in any case.
    virtual rx::observable<std::vector<Message>> chatHistory(const std::string& token, int id) = 0;
    // The sends emit the reply body unparsed, unless the service refuses ("error": true: the send
    // fails; "logged": false: LogoutException).
    // Sends one message.
    virtual rx::observable<std::string> sendMessage(const std::string& token, const std::string& message) = 0;
    // Sends the text of the main log file as a message.
    virtual rx::observable<std::string> sendLogFile(const std::string& token) = 0;
    // Zips every log file and uploads the archive; fails with LogsNotPacked when the archive
    // cannot be made.
    virtual rx::observable<std::string> sendLogFiles(const std::string& token) = 0;
};

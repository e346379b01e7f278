// The chat cache as the chat repository sees it: one stored text per key (the session
// token), kept so that the history can still be shown when a later request fails.
#pragma once

#include "rx/rx.h"

#include <string>

class IChatDataSource {
 public:
    virtual ~IChatDataSource() = default;
    // Cold: reads on the subscribing thread, emits the stored text (empty when there is
    // none) and completes.
    virtual rx::observable<std::string> read(std::string key) = 0;
    // Replaces the entry and flushes the file before returning; failures are only logged.
    virtual void write(std::string key, std::string value) = 0;
    virtual void remove(std::string key) = 0;
};

// Reads reply texts from the web API through the application's web executer; it keeps
// nothing, so writing and removing do nothing.
#pragma once

#include "web/IDataSource.h"

class WebDataSource : public IDataSource {
 public:
    // POST of `body` to the API path `key`, with "Content-Type: text/html; charset=UTF-8".
    rx::observable<std::string> read(std::string group, std::string key, std::string body) override;
    void write(std::string group, std::string key, std::string value) override;
    void remove(std::string key, std::string group) override;
    void removeGroup(std::string group) override;
};

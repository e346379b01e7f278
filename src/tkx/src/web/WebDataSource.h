// Reads reply texts from the web API through the web executer; it keeps
// nothing, so writing and removing do nothing.
#pragma once

#include <memory>

#include "web/IDataSource.h"

class WebExecuter;

class WebDataSource : public IDataSource {
 public:
    // The executer is required; a missing one is std::invalid_argument.
    explicit WebDataSource(std::shared_ptr<WebExecuter> executer);

    // POST of `body` to the API path `key`, with "Content-Type: text/html; charset=UTF-8", as a
    // repeatable request (the service's data: asking twice changes nothing).
    rx::observable<std::string> read(std::string group, std::string key, std::string body) override;
    void write(std::string group, std::string key, std::string value) override;
    void remove(std::string key, std::string group) override;
    void removeGroup(std::string group) override;

 private:
    const std::shared_ptr<WebExecuter> executer_;
};

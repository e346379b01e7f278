// A source of the repository's reply texts: the web API or the local cache. The
// repository passes the API path as both key and group, one cache entry per endpoint.
#pragma once

#include "rx/rx.h"

#include <string>

class IDataSource {
 public:
    virtual ~IDataSource() = default;
    virtual rx::observable<std::string> read(std::string group, std::string key, std::string body) = 0;
    virtual void write(std::string group, std::string key, std::string value) = 0;
    // Note the order: the entry's name first, its group second.
    virtual void remove(std::string key, std::string group) = 0;
    virtual void removeGroup(std::string group) = 0;
};

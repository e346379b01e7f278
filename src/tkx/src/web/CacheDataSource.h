// Reads and writes reply texts in the program's INI cache file (one entry per group and
// key). Removing a group clears the whole file, every other user's entries included.
#pragma once

#include "web/IDataSource.h"

#include <memory>

class FlatIniCache;

class CacheDataSource : public IDataSource {
 public:
    CacheDataSource();
    ~CacheDataSource() override;

    rx::observable<std::string> read(std::string group, std::string key, std::string body) override;
    void write(std::string group, std::string key, std::string value) override;
    void remove(std::string key, std::string group) override;
    void removeGroup(std::string group) override;

 private:
    std::unique_ptr<FlatIniCache> cache_;
};

// A small persistent cache of texts in one INI file of the application's local data folder,
// filed under a group and a key that the caller chooses. No parsing, expiry or size control.
#pragma once

#include <QString>
#include <string>

#include "rx/rx.h"

class FlatIniCache {
 public:
    FlatIniCache();
    ~FlatIniCache();
    FlatIniCache(const FlatIniCache&) = delete;
    FlatIniCache& operator=(const FlatIniCache&) = delete;

    // Cold: each subscription reads the file anew, emits the text (empty when absent) and completes.
    rx::observable<std::string> readData(std::string group, std::string key);
    void writeData(std::string group, std::string key, std::string value);
    void removeData(std::string group, std::string key);
    void removeGroup(std::string group);
    void clearAll();

    // The file chosen by the constructor; empty when no location could be used.
    QString path() const { return *path_; }

 private:
    QString* path_;
};

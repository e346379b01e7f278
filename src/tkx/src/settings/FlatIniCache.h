// A small persistent cache of texts in one INI file of the application's local data folder,
// filed under a group and a key that the caller chooses. No parsing, expiry or size control.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "rx/rx.h"

class HeldIniValues;

class FlatIniCache {
 public:
    FlatIniCache();
    ~FlatIniCache();
    FlatIniCache(const FlatIniCache&) = delete;
    FlatIniCache& operator=(const FlatIniCache&) = delete;

    // Cold: each subscription emits the text (empty when absent) and completes. The texts are
    // held in memory once read; the file is read again when it changed on disk or was written here.
    rx::observable<std::string> readData(std::string group, std::string key);
    void writeData(std::string group, std::string key, std::string value);
    void removeData(std::string group, std::string key);
    void removeGroup(std::string group);
    void clearAll();

    // The file chosen by the constructor; empty when no location could be used.
    QString path() const { return *path_; }

 private:
    QString* path_;
    std::shared_ptr<HeldIniValues> held_;
};

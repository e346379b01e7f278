// The chat cache over the program's INI cache file: the entry of a key is the value "Chats"
// of a group named after the SHA-256 digest of the key, so the file never holds the key (the
// session token) itself. The file is shared with the other caches and cleared at sign-out.
#pragma once

#include "data/IChatDataSource.h"

#include <memory>

class FlatIniCache;

class ChatCacheDataSource : public IChatDataSource {
 public:
    ChatCacheDataSource();
    ~ChatCacheDataSource() override;
    ChatCacheDataSource(const ChatCacheDataSource&) = delete;
    ChatCacheDataSource& operator=(const ChatCacheDataSource&) = delete;

    rx::observable<std::string> read(std::string key) override;
    void write(std::string key, std::string value) override;
    void remove(std::string key) override;

    // The group that holds the entry of `key`: 64 lower-case hexadecimal digits.
    static std::string groupOf(const std::string& key);

 private:
    std::unique_ptr<FlatIniCache> cache;
};

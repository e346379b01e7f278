/*
 * Maps each chat cache operation onto the INI cache, under a group computed from the key. Reading,
 * writing and removing must share groupOf(), or they would miss each other's entry.
 */
#include "data/ChatCacheDataSource.h"

#include "settings/FlatIniCache.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace {

constexpr char kEntry[] = "Chats";

}  // namespace

ChatCacheDataSource::ChatCacheDataSource() : cache(std::make_unique<FlatIniCache>()) {}

// Defined here because unique_ptr needs the complete FlatIniCache, which the header only declares.
ChatCacheDataSource::~ChatCacheDataSource() = default;

std::string ChatCacheDataSource::groupOf(const std::string& key) {
    const QByteArray bytes(key.data(), static_cast<int>(key.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

rx::observable<std::string> ChatCacheDataSource::read(std::string key) { return cache->readData(groupOf(key), kEntry); }

void ChatCacheDataSource::write(std::string key, std::string value) {
    cache->writeData(groupOf(key), kEntry, std::move(value));
}

void ChatCacheDataSource::remove(std::string key) { cache->removeData(groupOf(key), kEntry); }

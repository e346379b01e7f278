/*
 * Hands cache reads, writes and removals on to one FlatIniCache, owned for the object's lifetime.
 */
#include "web/CacheDataSource.h"

#include "settings/FlatIniCache.h"

CacheDataSource::CacheDataSource() : cache_(std::make_unique<FlatIniCache>()) {}

// Defined here, where FlatIniCache is complete; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
CacheDataSource::~CacheDataSource() = default;

rx::observable<std::string> CacheDataSource::read(std::string group, std::string key, std::string /*body*/) {
    return cache_->readData(group, key);
}

void CacheDataSource::write(std::string group, std::string key, std::string value) {
    cache_->writeData(group, key, value);
}

void CacheDataSource::remove(std::string key, std::string group) { cache_->removeData(group, key); }

void CacheDataSource::removeGroup(std::string group) {
    cache_->removeGroup(group);
    cache_->clearAll();
}

// The error of a cache read that finds nothing usable stored for an endpoint whose default
// record would pass for real data; callers that can fetch the data anew tell it apart by type.
#pragma once

#include <stdexcept>
#include <string>

class MissingCacheEntry : public std::runtime_error {
 public:
    explicit MissingCacheEntry(const std::string& endpoint) : std::runtime_error("no cached reply for /" + endpoint) {}
};

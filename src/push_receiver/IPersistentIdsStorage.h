// Store of the persistent ids of received MCS data messages. The ids go back to
// the server in the next login request, which acknowledges those messages.
#pragma once

#include <string>
#include <vector>

class IPersistentIdsStorage {
 public:
    virtual ~IPersistentIdsStorage() = default;
    virtual void add(const std::string& id) = 0;
    virtual bool contains(const std::string& id) = 0;
    virtual std::vector<std::string> all() = 0;
    virtual void clear() = 0;
};

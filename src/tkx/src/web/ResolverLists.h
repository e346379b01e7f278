// The two resolver lists of API-domain discovery and the TXT name they ask for.
#pragma once

#include "web/ResolverEntry.h"

#include <functional>
#include <string>
#include <vector>

// The zone under which the installation's discovery record lives.
std::string discoveryZone();

// Group 1: six fixed DoJ/DoH resolvers and three DoH resolvers under random labels of
// the resolver zone (new labels at every call).
std::vector<ResolverEntry> primaryResolverList(const std::string& txtRecord);

// Group 2: three fixed DoH and three DoT resolvers, one of them at a pinned address.
std::vector<ResolverEntry> fallbackResolverList(const std::string& txtRecord);

namespace detail {
// Replaces the lists that discovery uses (group 1 or 2, given the TXT name), for tests
// whose resolvers listen on loopback ports; an empty function restores the built-in lists.
using ResolverListProvider = std::function<std::vector<ResolverEntry>(int group, const std::string& txtRecord)>;
void setResolverListsForTesting(ResolverListProvider provider);
std::vector<ResolverEntry> discoveryResolverList(int group, const std::string& txtRecord);
}  // namespace detail

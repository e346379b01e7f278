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

// Where discovery finds its resolvers: the list of group 1 or 2 for the TXT name.
using ResolverListProvider = std::function<std::vector<ResolverEntry>(int group, const std::string& txtRecord)>;

// The list `lists` gives, or the built-in one when it is empty.
std::vector<ResolverEntry> discoveryResolverList(const ResolverListProvider& lists, int group,
                                                 const std::string& txtRecord);

// The resolvers of a web-API simulator on 127.0.0.1 (builds with tests and the demo): one per
// group, its DoH server ("doh.tkx.test") first and its DoT server ("dot.tkx.test") as fallback.
ResolverListProvider loopbackResolverLists(int dohPort, int dotPort);

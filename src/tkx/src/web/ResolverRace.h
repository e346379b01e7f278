// The resolver race: asks one TXT question of every resolver of a list at once, each on
// a thread of its own, and delivers the first answer that decodes to a domain.
#pragma once

#include "rx/rx.h"
#include "web/ResolverEntry.h"

#include <string>
#include <vector>

// Cold. Emits the first non-empty decoded answer and completes when every resolver has
// ended; fails with "No valid results from any resolver" when none gave one. An empty
// list yields the empty text. `group` names the list in the log lines. A DoT resolver
// without an address is looked up with `dnsServers` (resolveHost).
rx::observable<std::string> resolveAllReturnFirst(int group, std::vector<ResolverEntry> resolvers, int timeoutMs,
                                                  const std::string& opensslPath, const std::string& caBundlePath,
                                                  const std::string& dnsServers = {});

// One DoH (POST of the wire query) or DoJ (GET with a JSON answer) request over libcurl's
// multi interface, run on the subscribing thread. Emits the raw body, whatever the HTTP
// status, or fails with a std::runtime_error.
rx::observable<std::string> queryHttpsResolver(ResolverEntry entry, int timeoutMs, const std::string& caBundlePath);

// Largest body accepted from a resolver.
inline constexpr long long kMaxResolverResponse = 10485760;

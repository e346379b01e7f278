// Host resolution with c-ares, apart from the system's resolver and with a time-out of
// its own: the IPv4 addresses of a host name, delivered from a worker thread.
#pragma once

#include "rx/rx.h"

#include <string>
#include <vector>

// Cold: each subscription makes one A lookup, of the DNS servers `servers` names
// ("127.0.0.1:5353,...") or, when it is empty, of the system's configuration. Delivers one
// non-empty list and completes, or fails with std::runtime_error "Failed to initialize
// c-ares", "DNS resolution timeout" or "DNS resolved to 0 addresses". Unsubscribing cancels
// the lookup.
rx::observable<std::vector<std::string>> resolveHost(const std::string& host, int timeoutMs,
                                                     const std::string& servers = {});

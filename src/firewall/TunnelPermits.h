// The permits a program keeps for each tunnel adapter, one on the IPv4 and one on the
// IPv6 connect layer, added once each; a failed add is tried again on the next call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "FirewallSession.h"

class TunnelPermits {
 public:
    // Adds `plan` on each connect layer where the adapter `luid` has no permit yet, with
    // the conditions `describe` sets. True when both permits are in place.
    bool ensure(FirewallSession& session, std::uint64_t luid, FilterPlan plan,
                const std::function<void(Conditions&)>& describe);
    // True when the adapter `luid` has both permits.
    bool complete(std::uint64_t luid) const;

 private:
    struct Ids {
        UINT64 v4 = 0;
        UINT64 v6 = 0;
    };
    std::map<std::uint64_t, Ids> byLuid_;
};

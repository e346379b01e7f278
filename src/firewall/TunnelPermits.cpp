/*
 * Remembers by LUID which of the two connect-layer filters exist, so repeated calls add only what
 * is missing.
 */
#include "TunnelPermits.h"

bool TunnelPermits::ensure(FirewallSession& session, std::uint64_t luid, FilterPlan plan,
                           const std::function<void(Conditions&)>& describe) {
    // A new LUID starts with two zeros, and zero means not added.
    Ids& ids = byLuid_[luid];
    auto permitOn = [&](const GUID& layer, UINT64& id) {
        if (id != 0) return;
        plan.layer = layer;
        Conditions conditions;
        describe(conditions);
        // A failed add writes 0, leaving the slot open.
        session.addFilter(plan, conditions, true, &id);
    };
    permitOn(FWPM_LAYER_ALE_AUTH_CONNECT_V4, ids.v4);
    permitOn(FWPM_LAYER_ALE_AUTH_CONNECT_V6, ids.v6);
    return ids.v4 != 0 && ids.v6 != 0;
}

bool TunnelPermits::complete(std::uint64_t luid) const {
    const auto it = byLuid_.find(luid);
    return it != byLuid_.end() && it->second.v4 != 0 && it->second.v6 != 0;
}

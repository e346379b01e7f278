// Test control of the filtering engine: snapshots of what live processes hold and the
// engine's arbitration of a connection.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "fwpm_store.h"
#include "system_statefile.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/fwpm.h"

using namespace winshim::fwpm;

namespace winshim::testing {

namespace {

// Flattens the sessions into one list of sublayers and one of filters, each entry tagged with its
// session's pid. A pid of 0 takes every session; otherwise the others are skipped and not counted.
// The count is of sessions, so a process holding two counts twice.
Snapshot toSnapshot(const std::vector<StoredSession>& sessions, int pid) {
    Snapshot snap;
    for (const auto& s : sessions) {
        if (pid != 0 && s.pid != pid) continue;
        ++snap.sessions;
        for (const auto& l : s.subLayers)
            snap.subLayers.push_back({l.key, toUtf8(l.name), toUtf8(l.description), l.weight, s.pid});
        for (const auto& f : s.filters) {
            FilterInfo info;
            info.id = f.id;
            info.key = f.key;
            info.name = toUtf8(f.name);
            info.description = toUtf8(f.description);
            info.layer = layerName(f.layer);
            // A filter in the default sublayer is reported under GUID{}, so callers of a snapshot
            // compare with that and not with kDefaultSubLayer.
            info.subLayerKey = f.subLayer == kDefaultSubLayer ? GUID{} : f.subLayer;
            info.weightType = static_cast<FWP_DATA_TYPE>(f.weightType);
            info.weightRange = f.weightRange;
            info.action = f.action;
            info.pid = s.pid;
            for (const auto& c : f.conditions) {
                ConditionInfo ci;
                ci.field = conditionName(c.field);
                ci.match = static_cast<FWP_MATCH_TYPE>(c.match);
                ci.type = static_cast<FWP_DATA_TYPE>(c.type);
                ci.number = c.number;
                ci.v4Addr = c.v4Addr;
                ci.v4Mask = c.v4Mask;
                ci.bytes = c.bytes;
                ci.prefixLength = c.prefixLength;
                info.conditions.push_back(ci);
            }
            snap.filters.push_back(info);
        }
    }
    // Filters were gathered session by session; sorting by id gives one order across processes,
    // and equal ids keep their session order.
    std::stable_sort(snap.filters.begin(), snap.filters.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return snap;
}

// An address ready for comparison. Family 0 means the text was empty or unparsable, and no address
// condition holds for it.
struct Address {
    int family = 0;        // 4 or 6
    std::uint32_t v4 = 0;  // host order
    std::uint8_t v6[16] = {};
};

Address parseAddress(const std::string& text) {
    Address a;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        a.family = 4;
        a.v4 = ntohl(v4.s_addr);
    } else if (::inet_pton(AF_INET6, text.c_str(), a.v6) == 1) {
        a.family = 6;
    }
    return a;
}

// The condition's type picks the comparison, and an address of the other family fails it.
bool addressMatches(const StoredCondition& c, const Address& a) {
    if (c.type == FWP_V4_ADDR_MASK) return a.family == 4 && (a.v4 & c.v4Mask) == (c.v4Addr & c.v4Mask);
    if (c.type == FWP_UINT32) return a.family == 4 && a.v4 == c.number;
    if (c.type == FWP_V6_ADDR_MASK) {
        if (a.family != 6 || c.bytes.size() != 16) return false;
        // Compares the prefix byte by byte. For a prefix of 20, two bytes are compared whole and
        // the third under 0xF0, then bits is -4 and the loop ends. A prefix of 0 compares nothing
        // and so matches any IPv6 address.
        int bits = c.prefixLength;
        for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
            const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
            if ((a.v6[i] & mask) != (c.bytes[i] & mask)) return false;
        }
        return true;
    }
    return false;
}

// For a condition number of 5, the value 7 has all flags set, 4 has some but not all, and 2 has
// none. A number of 0 satisfies the all-set and none-set tests but never the any-set one. Match
// types not listed here fail.
bool numberMatches(const StoredCondition& c, std::uint64_t value) {
    switch (c.match) {
        case FWP_MATCH_EQUAL:
            return value == c.number;
        case FWP_MATCH_FLAGS_ALL_SET:
            return (value & c.number) == c.number;
        case FWP_MATCH_FLAGS_ANY_SET:
            return (value & c.number) != 0;
        case FWP_MATCH_FLAGS_NONE_SET:
            return (value & c.number) == 0;
        default:
            return false;
    }
}

// The connection in the form the conditions compare. `c` only points at the caller's connection,
// which must outlive this; without an appId, conditions on the application fail.
struct Values {
    std::optional<std::vector<std::uint8_t>> appId;
    Address local, remote;
    const Connection* c = nullptr;
};

bool conditionHolds(const StoredCondition& cond, const Values& v) {
    const GUID& f = cond.field;
    if (f == FWPM_CONDITION_FLAGS) return numberMatches(cond, v.c->flags);
    if (f == FWPM_CONDITION_IP_REMOTE_ADDRESS) return addressMatches(cond, v.remote);
    if (f == FWPM_CONDITION_IP_LOCAL_ADDRESS) return addressMatches(cond, v.local);
    // Interface 0 fails the condition whatever its match type; without the test, a none-set match
    // would hold for it.
    if (f == FWPM_CONDITION_IP_LOCAL_INTERFACE)
        return v.c->localInterface != 0 && numberMatches(cond, v.c->localInterface);
    if (f == FWPM_CONDITION_ALE_APP_ID) return v.appId && cond.match == FWP_MATCH_EQUAL && *v.appId == cond.bytes;
    if (f == FWPM_CONDITION_IP_REMOTE_PORT) return numberMatches(cond, v.c->remotePort);
    if (f == FWPM_CONDITION_IP_LOCAL_PORT) return numberMatches(cond, v.c->localPort);
    if (f == FWPM_CONDITION_IP_PROTOCOL) return numberMatches(cond, v.c->protocol);
    // A field not handled above never holds, so a filter with a condition on it cannot match.
    return false;
}

// Conditions on the same field are alternatives; conditions on different fields must all hold.
bool filterMatches(const StoredFilter& filter, const Values& v) {
    // Each field starts as false and turns true once one of its conditions holds. With ports 80
    // and 443 and protocol 6, a connection to port 443 over protocol 6 matches, while one to port
    // 22 does not. A filter without conditions matches every connection.
    std::map<std::string, bool> byField;
    for (const auto& cond : filter.conditions) {
        bool& any = byField.try_emplace(guidToText(cond.field), false).first->second;
        any = any || conditionHolds(cond, v);
    }
    for (const auto& [field, any] : byField)
        if (!any) return false;
    return true;
}

// The weight range in the top four bits; below it, the number of condition fields, so
// that the more specific of two filters ranks higher.
std::uint64_t effectiveWeight(const StoredFilter& filter) {
    // A set counts a repeated field once: range 2 with two port conditions and one protocol
    // condition gives 0x2000000000000002. The range outweighs any number of fields.
    std::set<std::string> fields;
    for (const auto& cond : filter.conditions) fields.insert(guidToText(cond.field));
    return (static_cast<std::uint64_t>(filter.weightRange) << 60) | fields.size();
}

}  // namespace

Snapshot snapshot(int pid) { return toSnapshot(liveSessions(), pid); }

// A file that cannot be read gives an empty snapshot, just as a dump without sessions does.
Snapshot readDump(const std::string& path) {
    auto text = winshim::detail::readWholeFile(path);
    if (!text) return {};
    return toSnapshot(sessionsFromDump(*text), 0);
}

// Polls until `done` accepts a snapshot or the time is up. The check comes before the sleep, so
// even a zero timeout takes one snapshot. On timeout the last snapshot is returned as it is, so
// the caller must test it again.
Snapshot waitFor(int pid, const std::function<bool(const Snapshot&)>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Snapshot s = snapshot(pid);
        if (done(s) || std::chrono::steady_clock::now() >= deadline) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Finds the heaviest matching filter in each sublayer, then lets a block from any sublayer
// override permits from the others. A permit at range 15 in one sublayer therefore does not save a
// connection that another sublayer blocks at range 1.
Verdict classify(const GUID& layer, const Connection& connection) {
    Values values;
    values.c = &connection;
    // An explicit appId wins over the path; with neither, the application stays unknown.
    if (connection.appId) values.appId = connection.appId;
    else if (!connection.appPath.empty()) values.appId = appIdOfPath(connection.appPath);
    values.local = parseAddress(connection.localAddress);
    values.remote = parseAddress(connection.remoteAddress);

    struct SubLayer {
        std::string name;
        std::vector<const StoredFilter*> filters;
    };
    // The sublayers below keep pointers to filters inside this vector, so it must stay alive and
    // unchanged until the verdict is built.
    const auto sessions = liveSessions();
    std::map<std::string, SubLayer> subLayers;
    subLayers[guidToText(kDefaultSubLayer)].name = "default";
    for (const auto& s : sessions)
        for (const auto& l : s.subLayers) subLayers[guidToText(l.key)].name = toUtf8(l.name);
    // Indexing creates the entry when no live session declares the filter's sublayer, so such a
    // filter still takes part, under an empty name.
    for (const auto& s : sessions)
        for (const auto& f : s.filters)
            if (f.layer == layer) subLayers[guidToText(f.subLayer)].filters.push_back(&f);

    Verdict verdict;
    std::ostringstream explain;
    bool blocked = false;
    // The map is ordered by key text, which fixes the order of `deciding` and `explain`; the
    // action does not depend on it.
    for (const auto& [key, l] : subLayers) {
        const StoredFilter* best = nullptr;
        for (const auto* f : l.filters) {
            if (!filterMatches(*f, values)) continue;
            // On equal weights a block decides: the safe reading of an unordered tie.
            if (!best || effectiveWeight(*f) > effectiveWeight(*best) ||
                (effectiveWeight(*f) == effectiveWeight(*best) && f->action == FWP_ACTION_BLOCK))
                best = f;
        }
        if (!best) continue;
        verdict.matched = true;
        verdict.deciding.push_back(best->id);
        blocked = blocked || best->action == FWP_ACTION_BLOCK;
        explain << "sublayer '" << l.name << "': " << (best->action == FWP_ACTION_BLOCK ? "BLOCK" : "PERMIT") << " by #"
                << best->id << " '" << toUtf8(best->name) << "'; ";
    }
    // Without a match the action is also PERMIT; `matched` tells this apart from a permit by a
    // filter.
    verdict.action = blocked ? FWP_ACTION_BLOCK : FWP_ACTION_PERMIT;
    verdict.explain = verdict.matched ? explain.str() : "no filter matched";
    return verdict;
}

// Encodes the text as given, with no lookup of a path as in appIdOfPath.
std::vector<std::uint8_t> appIdOfText(const std::wstring& text) { return utf16Bytes(text); }

// The path is first turned into its NT object name, from which the id is built; if there is no
// name, the result is empty.
std::vector<std::uint8_t> appIdOfPath(const std::wstring& path) {
    const std::wstring name = winshim::ntObjectName(path);
    return name.empty() ? std::vector<std::uint8_t>{} : appIdOfNtName(name);
}

namespace {

std::string guidText(const GUID& guid) { return "{" + guidToText(guid) + "}"; }

}  // namespace

// A layer missing from the table is shown as its GUID in braces, so the result still identifies
// it.
std::string layerName(const GUID& layer) {
    for (const auto& k : layerKeys())
        if (*k.key == layer) return k.name;
    return guidText(layer);
}

// Falls back to the braced GUID in the same way as layerName.
std::string conditionName(const GUID& field) {
    for (const auto& k : conditionKeys())
        if (*k.key == field) return k.name;
    return guidText(field);
}

}  // namespace winshim::testing

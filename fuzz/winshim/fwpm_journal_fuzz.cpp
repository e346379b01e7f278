// The filtering engine's session journals, which any process of the user can write: a
// replay never throws, and what it keeps is encoded and replayed again unchanged.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <string>

#include "fwpm_store.h"
#include "winshim/testing/fwpm.h"

namespace {

using namespace winshim::fwpm;

// Writes one record per line: a session first, then its sublayers, then its filters. Sublayer and
// filter records repeat the session id, which is what ties them to their session on replay.
std::string encode(const std::vector<StoredSession>& sessions) {
    std::string text;
    for (const auto& s : sessions) {
        text += sessionRecord(s) + "\n";
        for (const auto& l : s.subLayers) text += subLayerRecord(s.sessionId, l) + "\n";
        for (const auto& f : s.filters) text += filterRecord(s.sessionId, f) + "\n";
    }
    return text;
}

// Compares every value member whatever the type says, so a value that replay keeps but the record
// does not carry shows up as a difference.
bool sameCondition(const StoredCondition& a, const StoredCondition& b) {
    return a.field == b.field && a.match == b.match && a.type == b.type && a.number == b.number &&
           a.v4Addr == b.v4Addr && a.v4Mask == b.v4Mask && a.bytes == b.bytes && a.prefixLength == b.prefixLength;
}

bool sameFilter(const StoredFilter& a, const StoredFilter& b) {
    // Equal sizes are required first, since the loop indexes both vectors with the same position.
    // Order counts too: the same conditions in another order are a different filter.
    if (a.conditions.size() != b.conditions.size()) return false;
    for (std::size_t i = 0; i < a.conditions.size(); ++i)
        if (!sameCondition(a.conditions[i], b.conditions[i])) return false;
    return a.id == b.id && a.key == b.key && a.name == b.name && a.description == b.description && a.layer == b.layer &&
           a.subLayer == b.subLayer && a.weightType == b.weightType && a.weightRange == b.weightRange &&
           a.action == b.action;
}

bool sameSession(const StoredSession& a, const StoredSession& b) {
    if (a.sessionId != b.sessionId || a.pid != b.pid || a.startTime != b.startTime || a.dynamic != b.dynamic ||
        a.subLayers.size() != b.subLayers.size() || a.filters.size() != b.filters.size())
        return false;
    // Sublayers and filters are matched by position, so the round trip has to keep their order as
    // well as their content. The size tests above make the shared index valid.
    for (std::size_t i = 0; i < a.subLayers.size(); ++i) {
        const auto &x = a.subLayers[i], &y = b.subLayers[i];
        if (x.key != y.key || x.name != y.name || x.description != y.description || x.weight != y.weight) return false;
    }
    for (std::size_t i = 0; i < a.filters.size(); ++i)
        if (!sameFilter(a.filters[i], b.filters[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::usePrivateFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tkxfuzz::text(data, size));
    int pid = 0;
    unsigned long long startTime = 0;
    // This call passes places for the process id and start time, and the second replay passes null
    // for both, so the two ways of calling are exercised.
    const auto sessions = replay(text, &pid, &startTime);
    // Sessions with the same id merge on replay, so only journals with distinct ids round-trip.
    bool distinct = true;
    // Compares each pair once. With ids 1, 2, 1 the first pass meets the repeat at k = 2, distinct
    // turns false and the outer loop stops.
    for (std::size_t i = 0; i < sessions.size() && distinct; ++i)
        for (std::size_t k = i + 1; k < sessions.size(); ++k)
            distinct = distinct && sessions[i].sessionId != sessions[k].sessionId;
    if (distinct) {
        const auto again = replay(encode(sessions), nullptr, nullptr);
        // The count is checked before the loop, which uses positions from the first result to
        // index the second.
        FUZZ_CHECK(again.size() == sessions.size());
        for (std::size_t i = 0; i < sessions.size(); ++i) FUZZ_CHECK(sameSession(sessions[i], again[i]));
    }
    // The same text as a journal on disk, read by every engine call.
    tkxfuzz::writeFile(sessionsFolder() + "/1-1.json", text);
    winshim::testing::snapshot();
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    StoredSession s;
    s.sessionId = 42;
    s.pid = 1234;
    s.startTime = 987654;
    StoredSubLayer l;
    l.key = kDefaultSubLayer;
    // Flipping the lowest bit gives a key that is sure to differ from the default sublayer's.
    l.key.Data1 ^= 1;
    l.name = L"Kill switch";
    l.weight = 0x7fff;
    StoredFilter f;
    f.id = 7;
    f.name = L"Block all \u00e9";
    f.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    // The filter refers to the session's own sublayer by key, so l.key must have its final value
    // by now.
    f.subLayer = l.key;
    f.weightType = FWP_UINT8;
    // An FWP_UINT8 weight selects a range from 0 to 15, so this is the highest one.
    f.weightRange = 15;
    f.action = FWP_ACTION_BLOCK;
    StoredCondition port;
    port.field = FWPM_CONDITION_IP_REMOTE_PORT;
    port.type = FWP_UINT16;
    port.number = 53;
    StoredCondition app;
    app.field = FWPM_CONDITION_ALE_APP_ID;
    app.type = FWP_BYTE_BLOB_TYPE;
    app.bytes = appIdOfNtName(L"\\device\\harddiskvolume1\\app.exe");
    // The three conditions keep their values in different members: the port in number, the
    // application in bytes, and this one in 16 bytes plus a prefix length.
    StoredCondition v6;
    v6.field = FWPM_CONDITION_IP_REMOTE_ADDRESS;
    v6.type = FWP_V6_ADDR_MASK;
    v6.bytes.assign(16, 0xfe);
    v6.prefixLength = 64;
    f.conditions = {port, app, v6};
    const std::string journal =
        sessionRecord(s) + "\n" + subLayerRecord(s.sessionId, l) + "\n" + filterRecord(s.sessionId, f) + "\n";
    // The literal numbers repeat the values set above: session 42, filter 7, process 1234 started
    // at 987654. They must change together, or the delete and close records would name something
    // the journal does not hold. The filter is deleted before the sublayer it refers to.
    return {
        {"journal", journal},
        {"journal-with-deletes", journal + deleteFilterRecord(42, 7) + "\n" + deleteSubLayerRecord(42, l.key) + "\n"},
        {"closed", journal + closeRecord(42) + "\n"},
        {"dump", processRecord(1234, 987654) + "\n" + journal},
    };
}

/*
 * Turns sessions, sublayers and filters into one-line JSON records and rebuilds them by replaying
 * those lines in order. The engine calls append a record after each change; liveSessions reads the
 * journals back for all processes, and sessionsFromDump does the same for one process's dump. A
 * damaged record is dropped alone, without failing the rest. Filter ids come from a counter file
 * shared by all processes and handed out in blocks. The key tables and the text and byte
 * conversions used on both sides are here as well.
 */
#include "fwpm_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "system_statefile.h"
#include "winshim/support/hex.h"
#include "winshim/support/widetext.h"

// This layer's own key values; programs use them only by name.
const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4 = {0x7a1e0001, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x04}};
// The V4 and V6 keys of a layer differ just in the last byte, 0x04 against 0x06, while Data1 tells
// the layers apart. Journals hold these values as text, so processes sharing a state root must
// agree on them.
const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V6 = {0x7a1e0001, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x06}};
const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = {0x7a1e0002, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x04}};
const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6 = {0x7a1e0002, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x06}};
const GUID FWPM_LAYER_ALE_CONNECT_REDIRECT_V4 = {0x7a1e0003, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x04}};
const GUID FWPM_LAYER_ALE_CONNECT_REDIRECT_V6 = {0x7a1e0003, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x06}};
const GUID FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4 = {0x7a1e0004, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x04}};
const GUID FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6 = {0x7a1e0004, 0x5f10, 0x4c2a, {0x9b, 0x01, 0, 0, 0, 0, 0, 0x06}};

// Condition keys must differ from one another, because a stored condition names its field by this
// key alone. Data1 and the last byte both count from 1 to 8.
const GUID FWPM_CONDITION_FLAGS = {0x7a1ec001, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x01}};
const GUID FWPM_CONDITION_IP_REMOTE_ADDRESS = {0x7a1ec002, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x02}};
const GUID FWPM_CONDITION_IP_LOCAL_ADDRESS = {0x7a1ec003, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x03}};
const GUID FWPM_CONDITION_IP_LOCAL_INTERFACE = {0x7a1ec004, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x04}};
const GUID FWPM_CONDITION_ALE_APP_ID = {0x7a1ec005, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x05}};
const GUID FWPM_CONDITION_IP_REMOTE_PORT = {0x7a1ec006, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x06}};
const GUID FWPM_CONDITION_IP_LOCAL_PORT = {0x7a1ec007, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x07}};
const GUID FWPM_CONDITION_IP_PROTOCOL = {0x7a1ec008, 0x5f10, 0x4c2a, {0x9b, 0x02, 0, 0, 0, 0, 0, 0x08}};

namespace winshim::fwpm {

// The extern declaration in the header gives this const external linkage; without it other source
// files could not refer to it. As text it is 7a1e5000-5f10-4c2a-9b03-000000000000.
const GUID kDefaultSubLayer = {0x7a1e5000, 0x5f10, 0x4c2a, {0x9b, 0x03, 0, 0, 0, 0, 0, 0}};

namespace {

using nlohmann::json;
using winshim::detail::JsonFields;

json guidJson(const GUID& g) { return guidToText(g); }

// A key field: absent is the zero key; anything but a key's text makes the record bad.
GUID guidOf(JsonFields& fields, const char* name) {
    GUID g{};
    const json* v = fields.find(name);
    if (!v) return g;
    if (!v->is_string() || !guidFromText(v->get<std::string>(), g)) fields.fail();
    return g;
}

// Reads back what filterRecord wrote, or returns nothing if a field is bad. Failures collect in
// JsonFields and are tested once per condition and once at the end.
std::optional<StoredFilter> filterOf(const json& j) {
    JsonFields fields(j);
    StoredFilter f;
    f.id = fields.integer<std::uint64_t>("id", 0);
    f.key = guidOf(fields, "key");
    f.name = fromUtf8(fields.text("name"));
    f.description = fromUtf8(fields.text("description"));
    f.layer = guidOf(fields, "layer");
    f.subLayer = guidOf(fields, "subLayer");
    f.weightType = fields.integer<int>("weightType", 0);
    f.weightRange = fields.integer<std::uint8_t>("weightRange", 0);
    f.action = fields.integer<std::uint32_t>("action", 0);
    if (const json* conditions = fields.array("conditions")) {
        for (const auto& jc : *conditions) {
            JsonFields cf(jc);
            StoredCondition c;
            c.field = guidOf(cf, "field");
            c.match = cf.integer<int>("match", 0);
            c.type = cf.integer<int>("type", 0);
            c.number = cf.integer<std::uint64_t>("number", 0);
            c.v4Addr = cf.integer<std::uint32_t>("v4Addr", 0);
            c.v4Mask = cf.integer<std::uint32_t>("v4Mask", 0);
            if (auto bytes = fromHex(cf.text("bytes"))) c.bytes = std::move(*bytes);
            else cf.fail();
            c.prefixLength = cf.integer<std::uint8_t>("prefixLength", 0);
            // One bad condition rejects the whole filter: without it the filter would match more
            // traffic than was asked for.
            if (!cf.ok()) return std::nullopt;
            f.conditions.push_back(c);
        }
    }
    if (!fields.ok()) return std::nullopt;
    return f;
}

}  // namespace

std::string sessionsFolder() { return winshim::detail::stateFolder("fwpm/sessions"); }

// Session 2 of process 4321 is kept in "4321-2.json". The ".json" ending is what liveSessions
// looks for.
std::string sessionFile(const StoredSession& s) {
    return sessionsFolder() + "/" + std::to_string(s.pid) + "-" + std::to_string(s.sessionId) + ".json";
}

// The field names here and in the other record functions are the ones replay asks for, so both
// sides change together. dump() without an indent writes one line and escapes line breaks inside
// strings, which keeps a record from being split.
std::string sessionRecord(const StoredSession& s) {
    return json{{"op", "session"},
                {"sessionId", s.sessionId},
                {"pid", s.pid},
                {"startTime", s.startTime},
                {"dynamic", s.dynamic}}
        .dump();
}

// Names are converted to UTF-8 because the JSON library requires its strings in that form.
std::string subLayerRecord(std::uint64_t sessionId, const StoredSubLayer& l) {
    return json{{"op", "sublayer"},
                {"sessionId", sessionId},
                {"key", guidJson(l.key)},
                {"name", toUtf8(l.name)},
                {"description", toUtf8(l.description)},
                {"weight", l.weight}}
        .dump();
}

std::string filterRecord(std::uint64_t sessionId, const StoredFilter& f) {
    json conditions = json::array();
    // Each condition is written with all its fields whatever its type; those the type does not use
    // hold their defaults. Raw bytes travel as hex, since JSON has no binary form.
    for (const auto& c : f.conditions)
        conditions.push_back({{"field", guidJson(c.field)},
                              {"match", c.match},
                              {"type", c.type},
                              {"number", c.number},
                              {"v4Addr", c.v4Addr},
                              {"v4Mask", c.v4Mask},
                              {"bytes", toHex(c.bytes)},
                              {"prefixLength", c.prefixLength}});
    return json{{"op", "filter"},
                {"sessionId", sessionId},
                {"id", f.id},
                {"key", guidJson(f.key)},
                {"name", toUtf8(f.name)},
                {"description", toUtf8(f.description)},
                {"layer", guidJson(f.layer)},
                {"subLayer", guidJson(f.subLayer)},
                {"weightType", f.weightType},
                {"weightRange", f.weightRange},
                {"action", f.action},
                {"conditions", conditions}}
        .dump();
}

std::string deleteFilterRecord(std::uint64_t sessionId, std::uint64_t id) {
    return json{{"op", "delete-filter"}, {"sessionId", sessionId}, {"id", id}}.dump();
}

std::string deleteSubLayerRecord(std::uint64_t sessionId, const GUID& key) {
    return json{{"op", "delete-sublayer"}, {"sessionId", sessionId}, {"key", guidJson(key)}}.dump();
}

// Makes replay drop the session together with its sublayers and filters, so they need no delete
// records of their own.
std::string closeRecord(std::uint64_t sessionId) { return json{{"op", "close"}, {"sessionId", sessionId}}.dump(); }

// Carries no session id; replay handles it before it looks for a session.
std::string processRecord(int pid, unsigned long long startTime) {
    return json{{"op", "process"}, {"pid", pid}, {"startTime", startTime}}.dump();
}

void appendRecord(const std::string& path, const std::string& record, bool truncate) {
    // O_APPEND puts each write at the current end of the file, while truncate starts the file
    // over. Mode 0600 keeps a new file to its owner.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
    // A file that cannot be opened leaves the record unwritten, and the caller is not told.
    if (fd < 0) return;
    // One write per record: a reader sees whole lines, or a last line still without its end.
    std::string line = record + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // Usually one pass. After a short write the loop goes on with the remaining bytes, an
    // interrupted write is tried again, and any other failure ends it.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

// Applies the records in order, so what is returned is the state after the last complete line.
// Either output pointer may be null; otherwise the caller sets its target to 0 first, because 0 is
// taken to mean "not known yet".
std::vector<StoredSession> replay(const std::string& text, int* pid, unsigned long long* startTime) {
    std::vector<StoredSession> sessions;
    // The pointer goes into the vector, so it holds just until a session is added or erased; it is
    // looked up afresh for each record.
    auto find = [&](std::uint64_t id) -> StoredSession* {
        for (auto& s : sessions)
            if (s.sessionId == id) return &s;
        return nullptr;
    };
    size_t begin = 0;
    // Takes text up to each line break, so a last line still being written is left for a later
    // read: "a\nb" yields just "a".
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        auto j =
            json::parse(text.begin() + static_cast<long>(begin), text.begin() + static_cast<long>(end), nullptr, false);
        // A line that is not a record of this form is skipped: one damaged line must not
        // make every process's filtering calls fail.
        if (!j.is_object()) continue;
        JsonFields fields(j);
        const std::string op = fields.text("op");
        const std::uint64_t sessionId = fields.integer<std::uint64_t>("sessionId", 0);
        if (!fields.ok()) continue;
        // A dump names its writer here, and this overrides what was known before.
        if (op == "process") {
            const int writer = fields.integer<int>("pid", 0);
            const auto writerStart = fields.integer<unsigned long long>("startTime", 0);
            if (!fields.ok()) continue;
            if (pid) *pid = writer;
            if (startTime) *startTime = writerStart;
            continue;
        }
        if (op == "session") {
            StoredSession s;
            s.sessionId = sessionId;
            s.pid = fields.integer<int>("pid", 0);
            s.startTime = fields.integer<unsigned long long>("startTime", 0);
            s.dynamic = fields.flag("dynamic", true);
            if (!fields.ok()) continue;
            // A journal has no process record, so its writer is taken from the first session
            // record.
            if (pid && *pid == 0) *pid = s.pid;
            if (startTime && *startTime == 0) *startTime = s.startTime;
            sessions.push_back(s);
            continue;
        }
        StoredSession* s = find(sessionId);
        // Records of a session never opened, or already closed, have nothing to act on and are
        // passed over.
        if (!s) continue;
        if (op == "sublayer") {
            StoredSubLayer l;
            l.key = guidOf(fields, "key");
            l.name = fromUtf8(fields.text("name"));
            l.description = fromUtf8(fields.text("description"));
            l.weight = fields.integer<std::uint16_t>("weight", 0);
            if (fields.ok()) s->subLayers.push_back(l);
        } else if (op == "filter") {
            // A filter that cannot be read is left out, while its session and the other filters
            // stay.
            if (auto f = filterOf(j)) s->filters.push_back(std::move(*f));
        } else if (op == "delete-filter") {
            const std::uint64_t id = fields.integer<std::uint64_t>("id", 0);
            if (!fields.ok()) continue;
            s->filters.erase(std::remove_if(s->filters.begin(), s->filters.end(), [&](auto& f) { return f.id == id; }),
                             s->filters.end());
        } else if (op == "delete-sublayer") {
            const GUID key = guidOf(fields, "key");
            if (!fields.ok()) continue;
            s->subLayers.erase(
                std::remove_if(s->subLayers.begin(), s->subLayers.end(), [&](auto& l) { return l.key == key; }),
                s->subLayers.end());
        } else if (op == "close") {
            // Erases this session alone; a dump may hold others that are still open.
            sessions.erase(
                std::remove_if(sessions.begin(), sessions.end(), [&](auto& x) { return x.sessionId == sessionId; }),
                sessions.end());
        }
    }
    return sessions;
}

void removeSession(const StoredSession& s) { std::remove(sessionFile(s).c_str()); }

// Replays each journal in the folder and keeps the sessions of running processes. It also cleans
// up, so merely asking for the sessions can delete files. A folder that cannot be opened gives an
// empty list.
std::vector<StoredSession> liveSessions() {
    std::vector<StoredSession> found;
    const std::string folder = sessionsFolder();
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // At least one character must precede the five of ".json". This passes over "." and
            // ".." and files of other kinds.
            if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
            auto text = winshim::detail::readWholeFile(folder + "/" + name);
            // The owner may close its session between the listing and this read; a file that
            // cannot be read is skipped.
            if (!text) continue;
            for (auto& s : replay(*text, nullptr, nullptr)) {
                // Pid and start time are tested together, so a new process that got an old pid
                // does not keep a dead session alive.
                if (!winshim::detail::processAlive(s.pid, s.startTime)) {
                    // The owner ended without closing its engine: its dynamic objects go with it.
                    std::remove((folder + "/" + name).c_str());
                    continue;
                }
                found.push_back(std::move(s));
            }
        }
        ::closedir(d);
    }
    // Directory order is arbitrary, so sessions are sorted by the id of their first remaining
    // filter, then by session id. Those without filters get the largest value and come last: first
    // ids 4097, none and 1 end up as 1, 4097, none.
    auto order = [](const StoredSession& s) {
        return std::make_pair(s.filters.empty() ? std::numeric_limits<std::uint64_t>::max() : s.filters.front().id,
                              s.sessionId);
    };
    std::sort(found.begin(), found.end(), [&](auto& a, auto& b) { return order(a) < order(b); });
    return found;
}

// With no counter file the first process writes 4097 and hands out 1 to 4096; the next one writes
// 8193 and starts at 4097. Ids are therefore unique across processes but do not show the order of
// adds between them.
std::uint64_t nextFilterId() {
    // Ids come from the shared counter in blocks, so that an add need not take a lock.
    constexpr std::uint64_t kBlock = 4096;
    // Protects next, end and owner among this process's threads; the StateLock below covers the
    // counter file between processes.
    static std::mutex m;
    static std::uint64_t next = 0, end = 0;
    static int owner = 0;
    std::lock_guard<std::mutex> guard(m);
    // owner starts as 0, so the first call also passes here and then fetches a block.
    if (owner != ::getpid()) next = end = 0;  // a forked child takes a block of its own
    if (next == end) {
        const std::string path = winshim::detail::stateFolder("fwpm") + "/next-id";
        // Held across the read and the replacement; otherwise two processes could read the same
        // number and hand out the same ids.
        winshim::detail::StateLock lock(path + ".lock");
        std::uint64_t first = 1;
        if (auto text = winshim::detail::readWholeFile(path)) {
            first = std::strtoull(text->c_str(), nullptr, 10);
            // Text without a number reads as 0. Ids start at 1 because FwpmFilterAdd0 reports 0
            // when no filter was added.
            if (first == 0) first = 1;
        }
        // The file moves on before any id of the block is used, so a process that ends early
        // wastes the rest of its block and nobody reuses it. If this throws, next still equals
        // end, and the next call tries again.
        winshim::detail::replaceFile(path, std::to_string(first + kBlock));
        next = first;
        end = first + kBlock;
        owner = ::getpid();
    }
    return next++;
}

std::vector<StoredSession> sessionsFromDump(const std::string& text) {
    int pid = 0;
    unsigned long long startTime = 0;
    auto sessions = replay(text, &pid, &startTime);
    // One test covers every session, since a dump has a single writer.
    if (!winshim::detail::processAlive(pid, startTime)) return {};
    return sessions;
}

// Writes 32 lower-case hex digits and four hyphens; these 36 characters and the terminator fit the
// 40-byte buffer.
std::string guidToText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Takes the plain 36-character form or the 38-character one in braces. g is written after all 11
// parts have been read, so a failure leaves it unchanged.
bool guidFromText(const std::string& input, GUID& g) {
    std::string text = input;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    unsigned d1, d2, d3, b[8];
    if (text.size() != 36 || std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0],
                                         &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    g.Data1 = d1;
    g.Data2 = static_cast<std::uint16_t>(d2);
    g.Data3 = static_cast<std::uint16_t>(d3);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b[i]);
    return true;
}

bool isZero(const GUID& g) { return g == GUID{}; }

// A layer missing from this table is unknown to FwpmFilterAdd0, which answers
// FWP_E_LAYER_NOT_FOUND, so a new layer key needs an entry here.
const std::vector<NamedKey>& layerKeys() {
    static const std::vector<NamedKey> keys = {
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, "FWPM_LAYER_ALE_AUTH_CONNECT_V4"},
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, "FWPM_LAYER_ALE_AUTH_CONNECT_V6"},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, "FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4"},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, "FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6"},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V4, "FWPM_LAYER_ALE_CONNECT_REDIRECT_V4"},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V6, "FWPM_LAYER_ALE_CONNECT_REDIRECT_V6"},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4, "FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4"},
        {&FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6, "FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6"},
    };
    return keys;
}

// The same holds for conditions: copyCondition refuses a field without an entry, and the add fails
// with FWP_E_INVALID_PARAMETER.
const std::vector<NamedKey>& conditionKeys() {
    static const std::vector<NamedKey> keys = {
        {&FWPM_CONDITION_FLAGS, "FWPM_CONDITION_FLAGS"},
        {&FWPM_CONDITION_IP_REMOTE_ADDRESS, "FWPM_CONDITION_IP_REMOTE_ADDRESS"},
        {&FWPM_CONDITION_IP_LOCAL_ADDRESS, "FWPM_CONDITION_IP_LOCAL_ADDRESS"},
        {&FWPM_CONDITION_IP_LOCAL_INTERFACE, "FWPM_CONDITION_IP_LOCAL_INTERFACE"},
        {&FWPM_CONDITION_ALE_APP_ID, "FWPM_CONDITION_ALE_APP_ID"},
        {&FWPM_CONDITION_IP_REMOTE_PORT, "FWPM_CONDITION_IP_REMOTE_PORT"},
        {&FWPM_CONDITION_IP_LOCAL_PORT, "FWPM_CONDITION_IP_LOCAL_PORT"},
        {&FWPM_CONDITION_IP_PROTOCOL, "FWPM_CONDITION_IP_PROTOCOL"},
    };
    return keys;
}

// wchar_t is wider than 16 bits on Linux, so the text is converted to UTF-16 units first and not
// copied as it lies in memory.
std::vector<std::uint8_t> utf16Bytes(const std::wstring& text) {
    const std::u16string units = toUtf16(text);
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2 + 2);
    for (char16_t u : units) {
        // Low byte first whatever the machine's byte order: "A" becomes 41 00, and the terminator
        // adds 00 00.
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> appIdOfNtName(const std::wstring& ntName) {
    std::wstring lower = ntName;
    // Just A to Z are lowered, independent of the locale; other letters stay as they are, so names
    // that differ in the case of such a letter get different ids.
    for (auto& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return utf16Bytes(lower);
}

}  // namespace winshim::fwpm

// The filtering engine's records as kept under the state root: one journal per open
// session, appended by its owning process as the session changes and replayed by
// every process that asks what the engine holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winshim/fwpm.h"

namespace winshim::fwpm {

struct StoredCondition {
    GUID field{};
    int match = FWP_MATCH_EQUAL;
    int type = FWP_EMPTY;
    std::uint64_t number = 0;
    std::uint32_t v4Addr = 0, v4Mask = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t prefixLength = 0;
};

struct StoredFilter {
    std::uint64_t id = 0;
    GUID key{};
    std::wstring name, description;
    GUID layer{};
    GUID subLayer{};
    int weightType = FWP_EMPTY;
    std::uint8_t weightRange = 0;
    std::uint32_t action = 0;
    std::vector<StoredCondition> conditions;
};

struct StoredSubLayer {
    GUID key{};
    std::wstring name, description;
    std::uint16_t weight = 0;
};

struct StoredSession {
    std::uint64_t sessionId = 0;
    int pid = 0;
    unsigned long long startTime = 0;
    bool dynamic = true;
    std::vector<StoredSubLayer> subLayers;
    std::vector<StoredFilter> filters;
};

// The engine's default sublayer, used by filters that name none.
extern const GUID kDefaultSubLayer;

std::string sessionsFolder();
std::string sessionFile(const StoredSession& session);

// Journal records, one JSON object a line. A process's dump file holds the same records
// of all its sessions after a "process" record.
std::string sessionRecord(const StoredSession& session);
std::string subLayerRecord(std::uint64_t sessionId, const StoredSubLayer& subLayer);
std::string filterRecord(std::uint64_t sessionId, const StoredFilter& filter);
std::string deleteFilterRecord(std::uint64_t sessionId, std::uint64_t id);
std::string deleteSubLayerRecord(std::uint64_t sessionId, const GUID& key);
std::string closeRecord(std::uint64_t sessionId);
std::string processRecord(int pid, unsigned long long startTime);
void appendRecord(const std::string& path, const std::string& record, bool truncate = false);
// The sessions a journal leaves; `pid` and `startTime` get its writer when asked for.
std::vector<StoredSession> replay(const std::string& text, int* pid, unsigned long long* startTime);

void removeSession(const StoredSession& session);
// Every session whose process still runs; journals of ended processes are removed.
std::vector<StoredSession> liveSessions();
// A new engine-wide filter id (unique across processes).
std::uint64_t nextFilterId();
// Sessions from a dump; empty when its writer has ended.
std::vector<StoredSession> sessionsFromDump(const std::string& text);

std::string guidToText(const GUID& guid);
bool guidFromText(const std::string& text, GUID& guid);
bool isZero(const GUID& guid);

struct NamedKey {
    const GUID* key;
    const char* name;
};
const std::vector<NamedKey>& layerKeys();
const std::vector<NamedKey>& conditionKeys();

// The application id of a kernel object name: lower-cased, UTF-16LE, with its NUL.
std::vector<std::uint8_t> appIdOfNtName(const std::wstring& ntName);
// The bytes of a text as UTF-16LE with its NUL.
std::vector<std::uint8_t> utf16Bytes(const std::wstring& text);

}  // namespace winshim::fwpm

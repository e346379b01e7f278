// Test control of the filtering engine: read back the sessions, sublayers and filters
// that live processes hold, and ask what the engine would do with a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "winshim/fwpm.h"

namespace winshim::testing {

struct ConditionInfo {
    std::string field;  // "FWPM_CONDITION_IP_REMOTE_PORT", ...
    FWP_MATCH_TYPE match = FWP_MATCH_EQUAL;
    FWP_DATA_TYPE type = FWP_EMPTY;
    std::uint64_t number = 0;              // UINT8/16/32/64 values
    std::uint32_t v4Addr = 0, v4Mask = 0;  // host order
    std::vector<std::uint8_t> bytes;       // v6 address or blob
    std::uint8_t prefixLength = 0;
};

struct FilterInfo {
    std::uint64_t id = 0;
    GUID key{};
    std::string name, description;  // UTF-8
    std::string layer;              // "FWPM_LAYER_ALE_AUTH_CONNECT_V4", ...
    GUID subLayerKey{};             // all zero: the default sublayer
    FWP_DATA_TYPE weightType = FWP_EMPTY;
    std::uint8_t weightRange = 0;
    FWP_ACTION_TYPE action = 0;
    std::vector<ConditionInfo> conditions;
    int pid = 0;
};

struct SubLayerInfo {
    GUID key{};
    std::string name, description;
    std::uint16_t weight = 0;
    int pid = 0;
};

struct Snapshot {
    std::vector<SubLayerInfo> subLayers;
    std::vector<FilterInfo> filters;  // in the order of adding
    int sessions = 0;
};

// What the live sessions hold (pid 0: all processes).
Snapshot snapshot(int pid = 0);
// The filter set a process wrote to its WINSHIM_FWPM_DUMP file; empty when the file is
// missing or its writer has ended.
Snapshot readDump(const std::string& path);

// Polls `snapshot(pid)` until `done` holds or the time-out passes; the last snapshot.
Snapshot waitFor(int pid, const std::function<bool(const Snapshot&)>& done, std::chrono::milliseconds timeout);

// A connection as the filtering engine sees it at a layer.
struct Connection {
    std::wstring appPath;                            // executable; its application id is derived as the engine does
    std::optional<std::vector<std::uint8_t>> appId;  // a raw id instead (e.g. appIdOfText(L"System"))
    std::string localAddress;                        // IPv4 or IPv6 text; empty: unknown
    std::string remoteAddress;
    std::uint16_t localPort = 0, remotePort = 0;
    std::uint8_t protocol = 6;
    std::uint64_t localInterface = 0;  // LUID
    std::uint32_t flags = 0;           // FWP_CONDITION_FLAG_*
};

struct Verdict {
    FWP_ACTION_TYPE action = FWP_ACTION_PERMIT;
    bool matched = false;                 // some filter matched
    std::vector<std::uint64_t> deciding;  // the deciding filter of each sublayer that matched
    std::string explain;                  // which filter of which sublayer decided, for failure messages
};

// The engine's decision at `layer` over every live session: within a sublayer the
// matching filter of highest weight decides (a block on a tie); a block in any sublayer
// wins; no match permits. Conditions on one field are alternatives, on different fields
// all must hold. Weight: the range of FWP_UINT8 in the top bits, and below it the
// number of condition fields, so the more specific of two filters ranks higher.
Verdict classify(const GUID& layer, const Connection& connection);

// The application-id bytes of a text (UTF-16LE with its NUL), e.g. "System".
std::vector<std::uint8_t> appIdOfText(const std::wstring& text);
// The application id the engine gives an executable path; empty when it does not exist.
std::vector<std::uint8_t> appIdOfPath(const std::wstring& path);

std::string layerName(const GUID& layer);
std::string conditionName(const GUID& field);

}  // namespace winshim::testing

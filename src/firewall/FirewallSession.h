// A program's dynamic filtering session: the engine handle, the program's sublayer and
// the ids of the filters that teardown deletes one by one. Everything added lives in
// the dynamic session, so the engine removes it also when the process ends.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Conditions.h"
#include "winshim/fwpm.h"

// One filter to add: where it sits, how it is named and weighed, and what it does.
struct FilterPlan {
    GUID layer{};
    std::wstring name;
    std::optional<std::wstring> description;  // none: no description
    FWP_DATA_TYPE weightType = FWP_UINT8;     // FWP_EMPTY: the engine weighs it
    UINT8 weight = 15;
    bool permit = false;
    bool engineMadeKey = false;  // an all-zero key, for which the engine makes one
};

class FirewallSession {
 public:
    // Failed adds are reported on `errors`.
    explicit FirewallSession(std::ostream& errors);
    ~FirewallSession();
    FirewallSession(const FirewallSession&) = delete;
    FirewallSession& operator=(const FirewallSession&) = delete;

    // Opens the local engine with a dynamic session; false (reported) when it does not open.
    bool openDynamicEngine();
    // Makes the program's sublayer key and adds the sublayer with `name` as display name
    // and description; false (reported) when the key cannot be made or the add fails.
    bool addSublayer(const std::wstring& name, UINT16 weight);
    // Adds one filter. When `record` is set, its id joins the filter-id list, but only
    // when the add succeeded. Returns the engine's result (0 on success); `id` gets the
    // new filter's id, 0 when the add failed.
    DWORD addFilter(const FilterPlan& plan, Conditions& conditions, bool record, UINT64* id = nullptr);
    // A permit or block of weight 15 and a random key, named and described by `text`; recorded.
    DWORD addFilter(const GUID& layer, const std::wstring& text, Conditions& conditions, bool permit);
    // Blocks everything on the two layers (weight 8, no conditions); both recorded.
    // False when either add failed.
    bool addBlockPair(const GUID& connectLayer, const GUID& recvAcceptLayer);
    // Deletes the recorded filters, first to last, then the sublayer, and closes the engine.
    void teardownFirewall();

    HANDLE engine() const { return engine_; }
    const GUID& sublayerKey() const { return sublayerKey_; }
    const std::vector<UINT64>& filterIds() const { return filterIds_; }

 private:
    std::ostream& errors_;
    HANDLE engine_ = nullptr;
    GUID sublayerKey_{};
    std::vector<UINT64> filterIds_;
};

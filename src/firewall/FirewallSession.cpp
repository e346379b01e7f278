/*
 * Drives one Windows Filtering Platform session through a fixed order: open the engine, add the
 * sublayer, then add filters, each carrying the sublayer key kept here. The engine handle, that
 * key and the list of recorded ids are the state all steps share. Teardown takes them down in
 * reverse. A failed open or add is written to the error stream and returned, so the caller decides
 * whether to go on.
 */
#include "FirewallSession.h"

#include <cstdio>
#include <cstring>

#include <QString>

#include "winshim/processes.h"

namespace {

const wchar_t* kBlockName = L"Receive/Accept Layer Block";
const wchar_t* kBlockDescription = L"Filter to block all inbound connections (TCP/UDP etc).";

// Eight hex digits after 0x make ten characters plus the NUL, which fits the 16 bytes; code 5
// becomes 0x00000005.
std::string errorText(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

}  // namespace

FirewallSession::FirewallSession(std::ostream& errors) : errors_(errors) {}

FirewallSession::~FirewallSession() { teardownFirewall(); }

bool FirewallSession::openDynamicEngine() {
    FWPM_SESSION0 session;
    // The engine reads the whole structure, so fields not set below must be zero, which asks for
    // the defaults.
    std::memset(&session, 0, sizeof session);
    session.flags = FWPM_SESSION_FLAG_DYNAMIC;
    const DWORD result = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine_);
    if (result != ERROR_SUCCESS || !engine_) {
        // Teardown takes a null handle to mean that there is nothing to undo.
        engine_ = nullptr;
        errors_ << "cannot open the filtering engine: " << errorText(result) << std::endl;
        return false;
    }
    return true;
}

bool FirewallSession::addSublayer(const std::wstring& name, UINT16 weight) {
    GUID key{};
    const RPC_STATUS status = UuidCreate(&key);
    // RPC_S_UUID_LOCAL_ONLY also ends here: a key unique only on this machine is refused.
    if (status != RPC_S_OK) {
        errors_ << "cannot make the sublayer key: " << errorText(static_cast<DWORD>(status)) << std::endl;
        return false;
    }
    sublayerKey_ = key;
    // The display fields take non-const pointers, so they point at a local copy that must live
    // until the add returns.
    std::wstring text = name;
    FWPM_SUBLAYER0 sublayer;
    std::memset(&sublayer, 0, sizeof sublayer);
    sublayer.subLayerKey = key;
    sublayer.displayData.name = text.data();
    sublayer.displayData.description = text.data();
    sublayer.weight = weight;
    const DWORD result = FwpmSubLayerAdd0(engine_, &sublayer, nullptr);
    if (result != ERROR_SUCCESS) {
        errors_ << "cannot add the sublayer: " << errorText(result) << std::endl;
        return false;
    }
    return true;
}

DWORD FirewallSession::addFilter(const FilterPlan& plan, Conditions& conditions, bool record, UINT64* id) {
    std::wstring name = plan.name;
    std::wstring description = plan.description.value_or(std::wstring());
    FWPM_FILTER0 filter;
    std::memset(&filter, 0, sizeof filter);
    // Without a random key the engine makes one; so it does when a key cannot be made.
    if (!plan.engineMadeKey && CoCreateGuid(&filter.filterKey) != S_OK) filter.filterKey = GUID{};
    filter.displayData.name = name.data();
    filter.displayData.description = plan.description ? description.data() : nullptr;
    filter.layerKey = plan.layer;
    filter.subLayerKey = sublayerKey_;
    // Inside the sublayer the matching filter of highest weight decides, so a permit of weight 15
    // beats a block of weight 8. With FWP_EMPTY the plan's number is not used.
    filter.weight.type = plan.weightType;
    if (plan.weightType == FWP_UINT8) filter.weight.uint8 = plan.weight;
    filter.numFilterConditions = conditions.count();
    // The filter only points at the conditions, so they must outlive the add; a count of zero
    // matches all traffic on the layer.
    filter.filterCondition = conditions.data();
    filter.action.type = plan.permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    UINT64 filterId = 0;
    const DWORD result = FwpmFilterAdd0(engine_, &filter, nullptr, &filterId);
    if (result != ERROR_SUCCESS) {
        errors_ << "cannot add the filter \"" << QString::fromStdWString(name).toStdString()
                << "\": " << errorText(result) << std::endl;
        filterId = 0;
    } else if (record) {
        filterIds_.push_back(filterId);
    }
    if (id) *id = filterId;
    return result;
}

DWORD FirewallSession::addFilter(const GUID& layer, const std::wstring& text, Conditions& conditions, bool permit) {
    FilterPlan plan;
    plan.layer = layer;
    plan.name = text;
    plan.description = text;
    plan.permit = permit;
    return addFilter(plan, conditions, true);
}

bool FirewallSession::addBlockPair(const GUID& connectLayer, const GUID& recvAcceptLayer) {
    FilterPlan plan;
    plan.name = kBlockName;
    plan.description = kBlockDescription;
    plan.weight = 8;
    Conditions none;
    plan.layer = connectLayer;
    plan.engineMadeKey = true;
    bool ok = addFilter(plan, none, true) == ERROR_SUCCESS;
    plan.layer = recvAcceptLayer;
    plan.engineMadeKey = false;
    // The add stands left of && so that it runs even when the first one failed.
    ok = addFilter(plan, none, true) == ERROR_SUCCESS && ok;
    return ok;
}

void FirewallSession::teardownFirewall() {
    if (!engine_) return;
    // Filters go first because the engine refuses to delete a sublayer that filters still refer
    // to.
    for (UINT64 id : filterIds_) FwpmFilterDeleteById0(engine_, id);
    filterIds_.clear();
    // Filters that were never recorded still use the sublayer; they and the sublayer
    // go with the session when the engine closes.
    if (sublayerKey_ != GUID{}) FwpmSubLayerDeleteByKey0(engine_, &sublayerKey_);
    sublayerKey_ = GUID{};
    FwpmEngineClose0(engine_);
    engine_ = nullptr;
}

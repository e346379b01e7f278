// The filtering engine's management calls over the shared session journals.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "fwpm_store.h"
#include "system_statefile.h"
#include "winshim/fwpm.h"
#include "winshim/support/faults.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"

using namespace winshim::fwpm;

namespace {

constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// An open handle is the address of one of these. FwpmEngineOpen0 creates it, the set in engines()
// keeps it, and FwpmEngineClose0 deletes it.
struct Engine {
    StoredSession session;
};

// Guards the engine set, the sessions in it, the session counter and the dump state in publish.
// engineOf, subLayerExists and publish take no lock themselves, so their callers must hold this
// one. nextFilterId locks its own mutex while this is held, which fixes the order of the two.
std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
std::set<Engine*>& engines() {
    static std::set<Engine*> all;
    return all;
}

// The handle is looked up by address before anything reads through it, so null or a pointer that
// is not in the set gives nullptr instead of a bad read.
Engine* engineOf(HANDLE handle) {
    auto* e = static_cast<Engine*>(handle);
    return engines().count(e) ? e : nullptr;
}

// Records go to the session's journal and, when WINSHIM_FWPM_DUMP names a file, to this
// process's dump (started afresh by the process's first record).
void publish(const StoredSession& session, const std::string& record) {
    appendRecord(sessionFile(session), record);
    const char* path = std::getenv("WINSHIM_FWPM_DUMP");
    if (!path || !*path) return;
    static int dumpOwner = 0;
    // A forked child inherits the parent's dumpOwner. Comparing it with the current pid makes the
    // child begin with a process record of its own, from which sessionsFromDump learns whose
    // sessions these are.
    if (dumpOwner != ::getpid()) {
        dumpOwner = ::getpid();
        appendRecord(path, processRecord(::getpid(), winshim::detail::processStartTime(::getpid())), true);
    }
    appendRecord(path, record);
}

GUID randomKey() {
    GUID g{};
    // An interrupted or short read is repeated until all 16 bytes are random.
    while (::getrandom(&g, sizeof g, 0) != static_cast<ssize_t>(sizeof g)) {
    }
    // Sets the version 4 and variant bits of a random UUID: Data3 0xABCD becomes 0x4BCD, and a
    // first Data4 byte of 0xFF becomes 0xBF. With these bits set the key can never be the zero
    // key, which means "none given".
    g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

std::wstring text(const WCHAR* p) { return p ? std::wstring(p) : std::wstring(); }

// Serves both as the test for a known layer and as the source of its name for injected failures.
// The pointer comes from a static table, so nobody frees it.
const char* layerNameOf(const GUID& layer) {
    for (const auto& k : layerKeys())
        if (*k.key == layer) return k.name;
    return nullptr;
}

bool knownCondition(const GUID& field) {
    for (const auto& k : conditionKeys())
        if (*k.key == field) return true;
    return false;
}

// Looks at this process's engines first, which costs no file access, and then replays the
// journals, so a sublayer added by another running process counts too.
bool subLayerExists(const GUID& key) {
    if (key == kDefaultSubLayer) return true;
    for (auto* e : engines())
        for (const auto& l : e->session.subLayers)
            if (l.key == key) return true;
    for (const auto& s : liveSessions())
        for (const auto& l : s.subLayers)
            if (l.key == key) return true;
    return false;
}

// Copies a condition out of the caller's memory, which need live only for the call.
bool copyCondition(const FWPM_FILTER_CONDITION0& in, StoredCondition& out) {
    if (!knownCondition(in.fieldKey)) return false;
    out.field = in.fieldKey;
    out.match = in.matchType;
    const FWP_CONDITION_VALUE0& v = in.conditionValue;
    // The type selects the union member that may be read; reading another one would take a number
    // for a pointer or the reverse.
    out.type = v.type;
    switch (v.type) {
        case FWP_UINT8:
            out.number = v.uint8;
            return true;
        case FWP_UINT16:
            out.number = v.uint16;
            return true;
        case FWP_UINT32:
            out.number = v.uint32;
            return true;
        case FWP_UINT64:
            if (!v.uint64) return false;
            out.number = *v.uint64;
            return true;
        case FWP_BYTE_BLOB_TYPE:
            // An empty blob may come without data, but a size with a null pointer is refused
            // before the copy.
            if (!v.byteBlob || (v.byteBlob->size && !v.byteBlob->data)) return false;
            out.bytes.assign(v.byteBlob->data, v.byteBlob->data + v.byteBlob->size);
            return true;
        case FWP_V4_ADDR_MASK:
            if (!v.v4AddrMask) return false;
            out.v4Addr = v.v4AddrMask->addr;
            out.v4Mask = v.v4AddrMask->mask;
            return true;
        case FWP_V6_ADDR_MASK:
            // An IPv6 prefix has 0 to 128 bits; 128 names one address, and 129 is refused.
            if (!v.v6AddrMask || v.v6AddrMask->prefixLength > 128) return false;
            out.bytes.assign(v.v6AddrMask->addr, v.v6AddrMask->addr + FWP_V6_ADDR_SIZE);
            out.prefixLength = v.v6AddrMask->prefixLength;
            return true;
        // Value types without a case, FWP_EMPTY among them, fail here, and the whole filter is
        // then refused.
        default:
            return false;
    }
}

// The calls are a C interface: nothing may leave them as an exception (the state folder
// that cannot be made, memory that runs out); the caller gets an error code instead.
template <typename Call>
DWORD guarded(Call&& call) {
    // The lock guards inside the call are released while the exception unwinds, so a failed call
    // does not leave the engine mutex locked.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace

DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService, SEC_WINNT_AUTH_IDENTITY_W* /*authIdentity*/,
                      const FWPM_SESSION0* session, HANDLE* engineHandle) {
    return guarded([&]() -> DWORD {
        // The handle is nulled before the other checks and set as the last step, so a caller that
        // gets an error code finds null in it.
        if (!engineHandle) return ERROR_INVALID_PARAMETER;
        *engineHandle = nullptr;
        if (auto code = winshim::detail::injectedFailure("FwpmEngineOpen0")) return *code;
        // A null or empty server name means the local engine; there is no remote one to reach.
        if (serverName && *serverName) return RPC_S_SERVER_UNAVAILABLE;
        if (authnService != RPC_C_AUTHN_WINNT && authnService != RPC_C_AUTHN_DEFAULT) return ERROR_INVALID_PARAMETER;
        static std::uint64_t sessionCounter = 0;
        auto engine = std::make_unique<Engine>();
        std::lock_guard<std::mutex> lock(engineMutex());
        // Ids count from 1 within a process and are not unique across processes, which is why
        // sessionFile puts the pid in front. The counter is advanced under the lock.
        engine->session.sessionId = ++sessionCounter;
        engine->session.pid = ::getpid();
        // The start time goes with the pid so that a later process given the same pid is not taken
        // for the owner.
        engine->session.startTime = winshim::detail::processStartTime(::getpid());
        // Without session data the session is not dynamic, although StoredSession itself starts
        // out as dynamic.
        engine->session.dynamic = session && (session->flags & FWPM_SESSION_FLAG_DYNAMIC);
        Engine* e = engine.release();
        engines().insert(e);
        // This must be the session's first record: replay ignores records of a session it has not
        // yet met.
        publish(e->session, sessionRecord(e->session));
        *engineHandle = e;
        return ERROR_SUCCESS;
    });
}

DWORD FwpmEngineClose0(HANDLE engineHandle) {
    return guarded([&]() -> DWORD {
        std::lock_guard<std::mutex> lock(engineMutex());
        Engine* e = engineOf(engineHandle);
        if (!e) return ERROR_INVALID_HANDLE;
        engines().erase(e);
        // The session's sublayers and filters go with it.
        publish(e->session, closeRecord(e->session.sessionId));
        removeSession(e->session);
        delete e;
        return ERROR_SUCCESS;
    });
}

DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer, PSECURITY_DESCRIPTOR /*sd*/) {
    return guarded([&]() -> DWORD {
        if (auto code = winshim::detail::injectedFailure("FwpmSubLayerAdd0")) return *code;
        std::lock_guard<std::mutex> lock(engineMutex());
        Engine* e = engineOf(engineHandle);
        if (!e) return ERROR_INVALID_HANDLE;
        // The zero key is refused because a filter uses it to ask for the default sublayer.
        if (!subLayer || isZero(subLayer->subLayerKey)) return FWP_E_INVALID_PARAMETER;
        // The default sublayer's key counts as taken too, so it never enters a session's list and
        // cannot be deleted by key.
        if (subLayerExists(subLayer->subLayerKey)) return FWP_E_ALREADY_EXISTS;
        StoredSubLayer l;
        l.key = subLayer->subLayerKey;
        l.name = text(subLayer->displayData.name);
        l.description = text(subLayer->displayData.description);
        l.weight = subLayer->weight;
        e->session.subLayers.push_back(l);
        publish(e->session, subLayerRecord(e->session.sessionId, l));
        return ERROR_SUCCESS;
    });
}

DWORD FwpmSubLayerDeleteByKey0(HANDLE engineHandle, const GUID* key) {
    return guarded([&]() -> DWORD {
        if (auto code = winshim::detail::injectedFailure("FwpmSubLayerDeleteByKey0")) return *code;
        std::lock_guard<std::mutex> lock(engineMutex());
        if (!engineOf(engineHandle)) return ERROR_INVALID_HANDLE;
        if (!key) return ERROR_INVALID_PARAMETER;
        // The handle need not be the one that added the sublayer; each engine open in this process
        // is searched.
        for (auto* e : engines()) {
            auto& layers = e->session.subLayers;
            auto it = std::find_if(layers.begin(), layers.end(), [&](auto& l) { return l.key == *key; });
            if (it == layers.end()) continue;
            // A filter of any engine in this process keeps the sublayer, not just one of the
            // session that owns it.
            for (auto* other : engines())
                for (const auto& f : other->session.filters)
                    if (f.subLayer == *key) return FWP_E_IN_USE;
            layers.erase(it);
            // Written under the owning session's id and to its journal, since replay looks for the
            // sublayer in the session the record names.
            publish(e->session, deleteSubLayerRecord(e->session.sessionId, *key));
            return ERROR_SUCCESS;
        }
        return FWP_E_SUBLAYER_NOT_FOUND;
    });
}

DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR /*sd*/, UINT64* id) {
    return guarded([&]() -> DWORD {
        if (id) *id = 0;
        const char* layer = filter ? layerNameOf(filter->layerKey) : nullptr;
        // Lets a test fail adds for one layer, such as
        // "FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V4", before the general name is tried. Both
        // come before the handle and filter checks.
        if (layer) {
            if (auto code = winshim::detail::injectedFailure(std::string("FwpmFilterAdd0:") + layer)) return *code;
        }
        if (auto code = winshim::detail::injectedFailure("FwpmFilterAdd0")) return *code;
        std::lock_guard<std::mutex> lock(engineMutex());
        Engine* e = engineOf(engineHandle);
        if (!e) return ERROR_INVALID_HANDLE;
        if (!filter) return ERROR_INVALID_PARAMETER;
        if (!layer) return FWP_E_LAYER_NOT_FOUND;
        if (filter->action.type != FWP_ACTION_BLOCK && filter->action.type != FWP_ACTION_PERMIT)
            return FWP_E_INVALID_PARAMETER;
        StoredFilter f;
        // Reduces each accepted weight form to a range from 0 to 15. An empty weight leaves 0, and
        // weightType, stored below, tells that apart from an explicit 0.
        switch (filter->weight.type) {
            case FWP_EMPTY:
                break;
            case FWP_UINT8:
                if (filter->weight.uint8 > 15) return FWP_E_INVALID_WEIGHT;
                f.weightRange = filter->weight.uint8;
                break;
            case FWP_UINT64:
                if (!filter->weight.uint64) return FWP_E_INVALID_WEIGHT;
                // The top four bits are the range: 0x3000000000000000 gives 3, and a value with
                // all bits set gives 15.
                f.weightRange = static_cast<std::uint8_t>(*filter->weight.uint64 >> 60);
                break;
            default:
                return FWP_E_INVALID_WEIGHT;
        }
        f.weightType = filter->weight.type;
        if (filter->numFilterConditions && !filter->filterCondition) return FWP_E_INVALID_PARAMETER;
        // The filter is still a local here, so one bad condition refuses the add with nothing
        // stored or written.
        for (UINT32 i = 0; i < filter->numFilterConditions; ++i) {
            StoredCondition c;
            if (!copyCondition(filter->filterCondition[i], c)) return FWP_E_INVALID_PARAMETER;
            f.conditions.push_back(c);
        }
        f.subLayer = isZero(filter->subLayerKey) ? kDefaultSubLayer : filter->subLayerKey;
        if (!subLayerExists(f.subLayer)) return FWP_E_SUBLAYER_NOT_FOUND;
        f.key = isZero(filter->filterKey) ? randomKey() : filter->filterKey;
        for (auto* other : engines())
            for (const auto& existing : other->session.filters)
                if (existing.key == f.key) return FWP_E_ALREADY_EXISTS;
        f.name = text(filter->displayData.name);
        f.description = text(filter->displayData.description);
        f.layer = filter->layerKey;
        f.action = filter->action.type;
        // Taken after the checks, so a refused filter uses up no id.
        f.id = nextFilterId();
        e->session.filters.push_back(f);
        publish(e->session, filterRecord(e->session.sessionId, f));
        if (id) *id = f.id;
        return ERROR_SUCCESS;
    });
}

DWORD FwpmFilterDeleteById0(HANDLE engineHandle, UINT64 filterId) {
    return guarded([&]() -> DWORD {
        if (auto code = winshim::detail::injectedFailure("FwpmFilterDeleteById0")) return *code;
        std::lock_guard<std::mutex> lock(engineMutex());
        if (!engineOf(engineHandle)) return ERROR_INVALID_HANDLE;
        // Any valid handle may delete a filter of any engine in this process; the record again
        // goes to the owner's journal.
        for (auto* e : engines()) {
            auto& filters = e->session.filters;
            auto it = std::find_if(filters.begin(), filters.end(), [&](auto& f) { return f.id == filterId; });
            if (it == filters.end()) continue;
            filters.erase(it);
            publish(e->session, deleteFilterRecord(e->session.sessionId, filterId));
            return ERROR_SUCCESS;
        }
        return FWP_E_FILTER_NOT_FOUND;
    });
}

DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId) {
    return guarded([&]() -> DWORD {
        if (!fileName || !appId) return ERROR_INVALID_PARAMETER;
        *appId = nullptr;
        // The name with the file in it is tried first, so a failure can be aimed at a single
        // program.
        if (auto code = winshim::detail::injectedFailure("FwpmGetAppIdFromFileName0:" + winshim::toUtf8(fileName)))
            return *code;
        if (auto code = winshim::detail::injectedFailure("FwpmGetAppIdFromFileName0")) return *code;
        const std::wstring ntName = winshim::ntObjectName(fileName);
        if (ntName.empty()) return ERROR_FILE_NOT_FOUND;
        const std::vector<std::uint8_t> bytes = appIdOfNtName(ntName);
        // Header and bytes share one allocation, with data pointing just past the header, so the
        // single free in FwpmFreeMemory0 releases both. A name of 10 UTF-16 units needs 22 bytes
        // after the header, terminator included.
        auto* blob = static_cast<FWP_BYTE_BLOB*>(std::malloc(sizeof(FWP_BYTE_BLOB) + bytes.size()));
        if (!blob) return ERROR_NOT_ENOUGH_MEMORY;
        blob->size = static_cast<UINT32>(bytes.size());
        blob->data = reinterpret_cast<UINT8*>(blob + 1);
        std::memcpy(blob->data, bytes.data(), bytes.size());
        *appId = blob;
        return ERROR_SUCCESS;
    });
}

// Frees what FwpmGetAppIdFromFileName0 allocated with malloc. Nulling the caller's pointer makes a
// second call on it do nothing.
void FwpmFreeMemory0(void** p) {
    if (!p || !*p) return;
    std::free(*p);
    *p = nullptr;
}

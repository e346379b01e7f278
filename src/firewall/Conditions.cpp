/*
 * Builds the condition records of one filter. Each builder method ends in add, which appends a
 * record with its field, match and value types, and then fills in the value. Small numbers sit in
 * the record itself; addresses, 64-bit numbers and blobs go into a deque first and the record
 * points there.
 */
#include "Conditions.h"

#include <cstring>

#include "winshim/adapters.h"
#include "winshim/system.h"

LoopbackFlags loopbackFlagsForThisSystem() {
    LoopbackFlags loopback;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    // Windows compares the major number first, so 10.0 passes although its minor number is below
    // 2. Otherwise the defaults of LoopbackFlags stay.
    if (VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, mask)) {
        loopback.flags |= FWP_CONDITION_FLAG_IS_APPCONTAINER_LOOPBACK;
        loopback.match = FWP_MATCH_FLAGS_ANY_SET;
    }
    return loopback;
}

// The returned reference holds only until the next add, since the vector may move its records as
// it grows. Callers set the value at once and do not keep it.
FWPM_FILTER_CONDITION0& Conditions::add(const GUID& field, FWP_MATCH_TYPE match, FWP_DATA_TYPE type) {
    FWPM_FILTER_CONDITION0 condition;
    std::memset(&condition, 0, sizeof condition);
    condition.fieldKey = field;
    condition.matchType = match;
    condition.conditionValue.type = type;
    conditions_.push_back(condition);
    return conditions_.back();
}

Conditions& Conditions::loopback(const LoopbackFlags& loopback) {
    add(FWPM_CONDITION_FLAGS, loopback.match, FWP_UINT32).conditionValue.uint32 = loopback.flags;
    return *this;
}

Conditions& Conditions::address(const GUID& field, const AddressRange& range) {
    if (range.family == NET_ADDRESS_IPV4) {
        v4_.push_back(FWP_V4_ADDR_AND_MASK{range.ipv4Address, range.ipv4Mask});
        add(field, FWP_MATCH_EQUAL, FWP_V4_ADDR_MASK).conditionValue.v4AddrMask = &v4_.back();
    } else {
        // Any family other than IPv4 lands here, so a range of family 0 must be filtered out by
        // the caller.
        FWP_V6_ADDR_AND_MASK v6{};
        std::memcpy(v6.addr, range.ipv6Address, sizeof v6.addr);
        v6.prefixLength = range.ipv6PrefixLength;
        v6_.push_back(v6);
        add(field, FWP_MATCH_EQUAL, FWP_V6_ADDR_MASK).conditionValue.v6AddrMask = &v6_.back();
    }
    return *this;
}

Conditions& Conditions::remoteAddress(const AddressRange& range) {
    return address(FWPM_CONDITION_IP_REMOTE_ADDRESS, range);
}

Conditions& Conditions::localAddress(const AddressRange& range) {
    return address(FWPM_CONDITION_IP_LOCAL_ADDRESS, range);
}

Conditions& Conditions::localInterface(UINT64 luid) {
    // A 64-bit value is passed by pointer, unlike the smaller integers, so it needs a stored copy.
    numbers_.push_back(luid);
    add(FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_MATCH_EQUAL, FWP_UINT64).conditionValue.uint64 = &numbers_.back();
    return *this;
}

Conditions& Conditions::application(const std::vector<UINT8>& appId) {
    // The order matters: the blob points into the stored copy of the bytes, and the record points
    // at the stored blob.
    bytes_.push_back(appId);
    blobs_.push_back(FWP_BYTE_BLOB{static_cast<UINT32>(bytes_.back().size()), bytes_.back().data()});
    add(FWPM_CONDITION_ALE_APP_ID, FWP_MATCH_EQUAL, FWP_BYTE_BLOB_TYPE).conditionValue.byteBlob = &blobs_.back();
    return *this;
}

Conditions& Conditions::remotePort(UINT16 port) {
    add(FWPM_CONDITION_IP_REMOTE_PORT, FWP_MATCH_EQUAL, FWP_UINT16).conditionValue.uint16 = port;
    return *this;
}

Conditions& Conditions::localPort(UINT16 port) {
    add(FWPM_CONDITION_IP_LOCAL_PORT, FWP_MATCH_EQUAL, FWP_UINT16).conditionValue.uint16 = port;
    return *this;
}

Conditions& Conditions::protocol(UINT8 protocol) {
    add(FWPM_CONDITION_IP_PROTOCOL, FWP_MATCH_EQUAL, FWP_UINT8).conditionValue.uint8 = protocol;
    return *this;
}

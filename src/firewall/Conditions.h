// The conditions of one filter, built by name and kept alive for as long as the filter
// is being added (the records point at values this object owns).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "AddressRange.h"
#include "winshim/fwpm.h"

// The loopback test of this system: all of the loopback flag before Windows 8, any of
// the loopback and app-container loopback flags from Windows 8 (6.2) on.
struct LoopbackFlags {
    FWP_MATCH_TYPE match = FWP_MATCH_FLAGS_ALL_SET;
    UINT32 flags = FWP_CONDITION_FLAG_IS_LOOPBACK;
};
LoopbackFlags loopbackFlagsForThisSystem();

class Conditions {
 public:
    Conditions() = default;
    Conditions(const Conditions&) = delete;
    Conditions& operator=(const Conditions&) = delete;

    Conditions& loopback(const LoopbackFlags& loopback);
    // `range` of family NET_ADDRESS_IPV4 or NET_ADDRESS_IPV6 (FWP_V4_ADDR_MASK or FWP_V6_ADDR_MASK).
    Conditions& remoteAddress(const AddressRange& range);
    Conditions& localAddress(const AddressRange& range);
    Conditions& localInterface(UINT64 luid);
    Conditions& application(const std::vector<UINT8>& appId);
    Conditions& remotePort(UINT16 port);
    Conditions& localPort(UINT16 port);
    Conditions& protocol(UINT8 protocol);

    FWPM_FILTER_CONDITION0* data() { return conditions_.empty() ? nullptr : conditions_.data(); }
    UINT32 count() const { return static_cast<UINT32>(conditions_.size()); }

 private:
    Conditions& address(const GUID& field, const AddressRange& range);
    FWPM_FILTER_CONDITION0& add(const GUID& field, FWP_MATCH_TYPE match, FWP_DATA_TYPE type);

    std::vector<FWPM_FILTER_CONDITION0> conditions_;
    // Deques keep their elements in place as they grow, so the pointers stay valid.
    std::deque<UINT64> numbers_;
    std::deque<std::vector<UINT8>> bytes_;
    std::deque<FWP_BYTE_BLOB> blobs_;
    std::deque<FWP_V4_ADDR_AND_MASK> v4_;
    std::deque<FWP_V6_ADDR_AND_MASK> v6_;
};

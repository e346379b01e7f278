// IP Helper: the adapter views (GetAdaptersInfo, GetAdaptersAddresses, GetIfTable,
// GetIpInterfaceEntry, GetIpAddrTable), interface LUIDs, and the parsing of network
// strings and prefix lengths.
//
// The adapters come from one table under the state root when a test has set one
// (winshim/testing/adapters.h), so that a test, the GUI and the firewall programs see
// the same adapters and LUIDs; otherwise from the Linux system itself. A LUID holds the
// interface type in its top 16 bits and the interface index in the 24 bits below.
// Socket addresses carry this system's own address-family values (AF_INET, AF_INET6).
#pragma once

#include "winshim/types.h"
#include "winshim/winsock.h"

using NETIO_STATUS = DWORD;
using NET_IFINDEX = ULONG;
using IFTYPE = ULONG;
using ADDRESS_FAMILY = USHORT;

union NET_LUID {
    UINT64 Value;
    struct {
        UINT64 Reserved : 24;
        UINT64 NetLuidIndex : 24;
        UINT64 IfType : 16;
    } Info;
};
using IF_LUID = NET_LUID;

constexpr ULONG IF_TYPE_OTHER = 1;
constexpr ULONG IF_TYPE_ETHERNET_CSMACD = 6;
constexpr ULONG IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr ULONG IF_TYPE_PROP_VIRTUAL = 53;
constexpr ULONG IF_TYPE_TUNNEL = 131;

constexpr DWORD ERROR_NOT_FOUND = 1168;

// ---- GetAdaptersInfo ------------------------------------------------------------------

constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;

struct IP_ADDRESS_STRING {
    char String[16];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
};

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
};

// ERROR_BUFFER_OVERFLOW with the size needed in *size when the buffer is short;
// ERROR_NO_DATA when there is no adapter.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);

// ---- GetAdaptersAddresses ---------------------------------------------------------------

enum IF_OPER_STATUS {
    IfOperStatusUp = 1,
    IfOperStatusDown = 2,
    IfOperStatusTesting = 3,
    IfOperStatusUnknown = 4,
    IfOperStatusDormant = 5,
    IfOperStatusNotPresent = 6,
    IfOperStatusLowerLayerDown = 7,
};

struct SOCKET_ADDRESS {
    sockaddr* lpSockaddr;
    INT32 iSockaddrLength;
};

struct IP_ADAPTER_DNS_SERVER_ADDRESS {
    ULONG Length;
    DWORD Reserved;
    IP_ADAPTER_DNS_SERVER_ADDRESS* Next;
    SOCKET_ADDRESS Address;
};

constexpr ULONG IP_ADAPTER_DHCP_ENABLED = 0x4;
constexpr ULONG IP_ADAPTER_IPV4_ENABLED = 0x80;
constexpr ULONG IP_ADAPTER_IPV6_ENABLED = 0x100;

struct IP_ADAPTER_ADDRESSES {
    ULONG Length;
    DWORD IfIndex;
    IP_ADAPTER_ADDRESSES* Next;
    char* AdapterName;
    IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
    WCHAR* Description;
    WCHAR* FriendlyName;
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    ULONG PhysicalAddressLength;
    ULONG Flags;
    ULONG Mtu;
    IFTYPE IfType;
    IF_OPER_STATUS OperStatus;
    ULONG Ipv4Metric;
    ULONG Ipv6Metric;
    NET_LUID Luid;
    UINT64 TransmitLinkSpeed;
    UINT64 ReceiveLinkSpeed;
};

// Size query with a null buffer (ERROR_BUFFER_OVERFLOW and the size), then the call.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, void* reserved, IP_ADAPTER_ADDRESSES* adapterAddresses,
                           ULONG* size);

// ---- GetIfTable ----------------------------------------------------------------------------

struct MIB_IFROW {
    DWORD dwIndex;
    DWORD dwType;
    DWORD dwMtu;
    DWORD dwSpeed;
    DWORD dwOperStatus;
    DWORD dwInOctets;
    DWORD dwInUcastPkts;
    DWORD dwInNUcastPkts;
    DWORD dwOutOctets;
    DWORD dwOutUcastPkts;
    DWORD dwOutNUcastPkts;
};

struct MIB_IFTABLE {
    DWORD dwNumEntries;
    MIB_IFROW table[1];
};

// ERROR_INSUFFICIENT_BUFFER with the size needed when the buffer is short.
DWORD GetIfTable(MIB_IFTABLE* ifTable, ULONG* size, BOOL order);

// ---- GetIpInterfaceEntry ---------------------------------------------------------------------

struct MIB_IPINTERFACE_ROW {
    ADDRESS_FAMILY Family;
    NET_LUID InterfaceLuid;
    NET_IFINDEX InterfaceIndex;
    ULONG Metric;
    BOOLEAN UseAutomaticMetric;
    BOOLEAN Connected;
    ULONG NlMtu;
};

void InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);
// Looks the row up by family and index (or LUID when the index is 0); ERROR_NOT_FOUND
// when the adapter or that family on it is not there.
NETIO_STATUS GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);

// ---- GetIpAddrTable --------------------------------------------------------------------------

struct MIB_IPADDRROW {
    DWORD dwAddr;  // network byte order
    DWORD dwIndex;
    DWORD dwMask;  // network byte order
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    USHORT unused1;
    USHORT wType;
};

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};

DWORD GetIpAddrTable(MIB_IPADDRTABLE* ipAddrTable, ULONG* size, BOOL order);

// ---- LUIDs and masks ----------------------------------------------------------------------------

// ERROR_FILE_NOT_FOUND for an index no adapter has.
NETIO_STATUS ConvertInterfaceIndexToLuid(NET_IFINDEX interfaceIndex, NET_LUID* luid);
// Mask in network byte order. A length over 32 gives ERROR_INVALID_PARAMETER and an all-ones mask.
NETIO_STATUS ConvertLengthToIpv4Mask(ULONG maskLength, ULONG* mask);

// ---- network strings ------------------------------------------------------------------------------

constexpr DWORD NET_STRING_IPV4_ADDRESS = 0x00000001;
constexpr DWORD NET_STRING_IPV4_SERVICE = 0x00000002;
constexpr DWORD NET_STRING_IPV4_NETWORK = 0x00000004;
constexpr DWORD NET_STRING_IPV6_ADDRESS = 0x00000008;
constexpr DWORD NET_STRING_IPV6_ADDRESS_NO_SCOPE = 0x00000010;
constexpr DWORD NET_STRING_IPV6_SERVICE = 0x00000020;
constexpr DWORD NET_STRING_IPV6_SERVICE_NO_SCOPE = 0x00000040;
constexpr DWORD NET_STRING_IPV6_NETWORK = 0x00000080;
constexpr DWORD NET_STRING_NAMED_ADDRESS = 0x00000100;
constexpr DWORD NET_STRING_NAMED_SERVICE = 0x00000200;

enum NET_ADDRESS_FORMAT {
    NET_ADDRESS_FORMAT_UNSPECIFIED = 0,
    NET_ADDRESS_DNS_NAME = 1,
    NET_ADDRESS_IPV4 = 2,
    NET_ADDRESS_IPV6 = 3,
};

constexpr int DNS_MAX_NAME_BUFFER_LENGTH = 256;

struct NET_ADDRESS_INFO {
    NET_ADDRESS_FORMAT Format;
    union {
        struct {
            WCHAR Address[DNS_MAX_NAME_BUFFER_LENGTH];
            WCHAR Port[6];
        } NamedAddress;
        sockaddr_in Ipv4Address;  // address in network byte order
        sockaddr_in6 Ipv6Address;
        sockaddr IpAddress;
    };
};

// Parses an address, address with port ("a.b.c.d:p", "[v6]:p"), network ("a.b.c.d/n",
// "v6/n"), scoped IPv6 ("v6%n") or host name ("name", "name:p") of the kinds in `types`.
// The port is written in host order; the prefix length is left as it was when the text
// carries none. ERROR_INVALID_PARAMETER when the text is none of the kinds asked for.
DWORD ParseNetworkString(const WCHAR* networkString, DWORD types, NET_ADDRESS_INFO* addressInfo, USHORT* portNumber,
                         BYTE* prefixLength);

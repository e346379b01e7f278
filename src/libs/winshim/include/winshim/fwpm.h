// Filtering platform management calls (engine sessions, sublayers, filters and
// application ids) and the types and constants they take.
//
// The engine is emulated: its sessions, sublayers and filters are kept under the state
// root so that every process sees them, and a dynamic session's objects vanish when its
// engine handle is closed or its process ends. Layer and condition keys are this
// layer's own values; code must use them by name. winshim/testing/fwpm.h reads the
// installed filters back and asks what the engine would do with a connection.
// When the environment variable WINSHIM_FWPM_DUMP names a file, each process keeps the
// filter set of its open sessions there: started afresh by the process's first call,
// then one JSON record a line (session, sublayer, filter, deletes, close) as the set
// changes; winshim::testing::readDump replays it into the set of the moment.
#pragma once

#include "winshim/types.h"

struct SEC_WINNT_AUTH_IDENTITY_W;
using PSECURITY_DESCRIPTOR = void*;

constexpr UINT32 RPC_C_AUTHN_WINNT = 10;
constexpr UINT32 RPC_C_AUTHN_DEFAULT = 0xFFFFFFFFu;

// ---- values ----------------------------------------------------------------------------

enum FWP_DATA_TYPE {
    FWP_EMPTY = 0,
    FWP_UINT8 = 1,
    FWP_UINT16 = 2,
    FWP_UINT32 = 3,
    FWP_UINT64 = 4,
    FWP_BYTE_BLOB_TYPE = 12,
    FWP_V4_ADDR_MASK = 0x100,
    FWP_V6_ADDR_MASK = 0x101,
};

struct FWP_BYTE_BLOB {
    UINT32 size;
    UINT8* data;
};

struct FWP_V4_ADDR_AND_MASK {
    UINT32 addr;  // host byte order
    UINT32 mask;  // host byte order
};

constexpr int FWP_V6_ADDR_SIZE = 16;

struct FWP_V6_ADDR_AND_MASK {
    UINT8 addr[FWP_V6_ADDR_SIZE];  // network byte order
    UINT8 prefixLength;
};

struct FWP_VALUE0 {
    FWP_DATA_TYPE type;
    union {
        UINT8 uint8;
        UINT16 uint16;
        UINT32 uint32;
        UINT64* uint64;
        FWP_BYTE_BLOB* byteBlob;
    };
};

struct FWP_CONDITION_VALUE0 {
    FWP_DATA_TYPE type;
    union {
        UINT8 uint8;
        UINT16 uint16;
        UINT32 uint32;
        UINT64* uint64;
        FWP_BYTE_BLOB* byteBlob;
        FWP_V4_ADDR_AND_MASK* v4AddrMask;
        FWP_V6_ADDR_AND_MASK* v6AddrMask;
    };
};

enum FWP_MATCH_TYPE {
    FWP_MATCH_EQUAL = 0,
    FWP_MATCH_FLAGS_ALL_SET = 6,
    FWP_MATCH_FLAGS_ANY_SET = 7,
    FWP_MATCH_FLAGS_NONE_SET = 8,
};

constexpr UINT32 FWP_CONDITION_FLAG_IS_LOOPBACK = 0x00000001;
constexpr UINT32 FWP_CONDITION_FLAG_IS_APPCONTAINER_LOOPBACK = 0x00400000;

using FWP_ACTION_TYPE = UINT32;
constexpr FWP_ACTION_TYPE FWP_ACTION_BLOCK = 0x1001;
constexpr FWP_ACTION_TYPE FWP_ACTION_PERMIT = 0x1002;

// ---- records ------------------------------------------------------------------------------

struct FWPM_DISPLAY_DATA0 {
    WCHAR* name;
    WCHAR* description;
};

struct FWPM_SESSION0 {
    GUID sessionKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags;
    UINT32 txnWaitTimeoutInMSec;
    DWORD processId;
};

constexpr UINT32 FWPM_SESSION_FLAG_DYNAMIC = 0x00000001;

struct FWPM_SUBLAYER0 {
    GUID subLayerKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags;
    GUID* providerKey;
    FWP_BYTE_BLOB providerData;
    UINT16 weight;
};

struct FWPM_FILTER_CONDITION0 {
    GUID fieldKey;
    FWP_MATCH_TYPE matchType;
    FWP_CONDITION_VALUE0 conditionValue;
};

struct FWPM_ACTION0 {
    FWP_ACTION_TYPE type;
    GUID filterType;
};

struct FWPM_FILTER0 {
    GUID filterKey;  // all zero: the engine makes one
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags;
    GUID* providerKey;
    FWP_BYTE_BLOB providerData;
    GUID layerKey;
    GUID subLayerKey;   // all zero: the engine's default sublayer
    FWP_VALUE0 weight;  // FWP_EMPTY (automatic) or FWP_UINT8 0..15 (weight range)
    UINT32 numFilterConditions;
    FWPM_FILTER_CONDITION0* filterCondition;
    FWPM_ACTION0 action;
    UINT64 rawContext;
    UINT64 filterId;
};

// ---- keys ------------------------------------------------------------------------------------

extern const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4;
extern const GUID FWPM_LAYER_ALE_AUTH_CONNECT_V6;
extern const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
extern const GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
extern const GUID FWPM_LAYER_ALE_CONNECT_REDIRECT_V4;
extern const GUID FWPM_LAYER_ALE_CONNECT_REDIRECT_V6;
extern const GUID FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4;
extern const GUID FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6;

extern const GUID FWPM_CONDITION_FLAGS;
extern const GUID FWPM_CONDITION_IP_REMOTE_ADDRESS;
extern const GUID FWPM_CONDITION_IP_LOCAL_ADDRESS;
extern const GUID FWPM_CONDITION_IP_LOCAL_INTERFACE;
extern const GUID FWPM_CONDITION_ALE_APP_ID;
extern const GUID FWPM_CONDITION_IP_REMOTE_PORT;
extern const GUID FWPM_CONDITION_IP_LOCAL_PORT;
extern const GUID FWPM_CONDITION_IP_PROTOCOL;

// ---- errors ------------------------------------------------------------------------------------

constexpr DWORD FWP_E_FILTER_NOT_FOUND = 0x80320003u;
constexpr DWORD FWP_E_LAYER_NOT_FOUND = 0x80320004u;
constexpr DWORD FWP_E_SUBLAYER_NOT_FOUND = 0x80320007u;
constexpr DWORD FWP_E_NOT_FOUND = 0x80320008u;
constexpr DWORD FWP_E_ALREADY_EXISTS = 0x80320009u;
constexpr DWORD FWP_E_IN_USE = 0x8032000Au;
constexpr DWORD FWP_E_INVALID_WEIGHT = 0x80320025u;
constexpr DWORD FWP_E_INVALID_PARAMETER = 0x80320035u;

// ---- calls ---------------------------------------------------------------------------------------

// Results are 0 or an error code (FWP_E_*, ERROR_*), as the platform returns them.
// Every session here is dynamic: its objects go when it closes or its process ends.
DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService, SEC_WINNT_AUTH_IDENTITY_W* authIdentity,
                      const FWPM_SESSION0* session, HANDLE* engineHandle);
DWORD FwpmEngineClose0(HANDLE engineHandle);
DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer, PSECURITY_DESCRIPTOR sd);
// FWP_E_IN_USE while filters still use the sublayer.
DWORD FwpmSubLayerDeleteByKey0(HANDLE engineHandle, const GUID* key);
// Writes the new filter's id to *id; 0 when the add failed.
DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR sd, UINT64* id);
DWORD FwpmFilterDeleteById0(HANDLE engineHandle, UINT64 id);
// The application id of an executable: its kernel object name, lower-cased, as UTF-16LE
// with a terminating NUL. ERROR_FILE_NOT_FOUND when the file does not exist. Free the
// blob with FwpmFreeMemory0.
DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId);
void FwpmFreeMemory0(void** p);

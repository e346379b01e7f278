// Data protection for the current user: CryptProtectData / CryptUnprotectData. Protected
// data can only be opened again by the same user. Here the key is a random per-user key kept
// in a file under the emulated system's state folder that only its owner may read, and the
// protected form is authenticated, so foreign or damaged data fail to open.
// Uses OpenSSL's libcrypto: programs that use this facility link OpenSSL::Crypto.
#pragma once

#include "winshim/types.h"

using HLOCAL = void*;

struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using PDATA_BLOB = DATA_BLOB*;

struct CRYPTPROTECT_PROMPTSTRUCT;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD ERROR_INVALID_DATA = 13;

// The output's pbData is allocated for the caller, who releases it with LocalFree.
// CRYPTPROTECT_LOCAL_MACHINE is not supported here (ERROR_NOT_SUPPORTED).
BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                      CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// Fails with ERROR_INVALID_DATA for data that this user did not protect (or with other
// entropy), or that was changed since. ppszDataDescr, when given, receives the description
// (release it with LocalFree).
BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, void* pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
HLOCAL LocalFree(HLOCAL hMem);

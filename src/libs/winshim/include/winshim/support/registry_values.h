// Registry values and key trees as the registry facility keeps them: the typed values the
// Reg* calls read and write, and whole trees of keys for the layer's Qt settings on
// registry paths. Tests fill the registry with these values (winshim/testing/registry.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "winshim/registry.h"

namespace winshim::registry {

// One typed value, as the store keeps it (texts are whole texts, without terminators).
struct Value {
    DWORD type = REG_NONE;
    std::wstring text;                  // REG_SZ, REG_EXPAND_SZ
    std::vector<std::wstring> strings;  // REG_MULTI_SZ
    std::uint64_t number = 0;           // REG_DWORD, REG_QWORD
    std::vector<std::uint8_t> bytes;    // REG_BINARY, REG_NONE

    static Value sz(std::wstring t);
    static Value expandSz(std::wstring t);
    static Value dword(DWORD v);
    static Value qword(std::uint64_t v);
    static Value multiSz(std::vector<std::wstring> list);
    static Value binary(std::vector<std::uint8_t> data);
    bool operator==(const Value& other) const;
};

// How many levels deep a registry tree can be. Deeper keys are not created, and a store or
// mirror file nested deeper is damaged (reading it must not recurse without bound).
constexpr std::size_t kMaxKeyDepth = 512;

// A key with everything below it; names keep their case, lookups ignore it.
struct KeyTree {
    std::map<std::wstring, Value> values;
    std::map<std::wstring, KeyTree> subkeys;
};

// Reads the key `path` below the predefined root `root` (no view redirection) with all
// its subkeys. False when the key does not exist or the registry cannot be read; `status`,
// when given, tells which: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or the error the Reg* calls
// report for a registry that cannot be reached.
bool readKeyTree(HKEY root, const std::wstring& path, KeyTree& out, DWORD* status = nullptr);
// Replaces the whole contents of the key (created when missing) by `tree`, in one step that no
// other reader sees half done. Returns a system error code (ERROR_SUCCESS on success;
// ERROR_INVALID_PARAMETER for a tree that would reach below kMaxKeyDepth; the Reg* calls' error
// for a registry that cannot be reached).
DWORD replaceKeyTree(HKEY root, const std::wstring& path, const KeyTree& tree);

}  // namespace winshim::registry

// Version resources and icons of executables: GetFileVersionInfoSizeW, GetFileVersionInfoW,
// VerQueryValueW, PrivateExtractIconsW, LoadIconW and DestroyIcon, read from real PE files by
// a small reader of ours (resource section, RT_VERSION, RT_GROUP_ICON and RT_ICON).
// The version block is this layer's own self-contained form: VerQueryValueW answers string
// values ("\StringFileInfo\<language><codepage>\<name>") with wide text inside the block.
#pragma once

#include <cstdint>

#include "winshim/types.h"

struct HICON__;
using HICON = HICON__*;
using HINSTANCE = void*;
using PUINT = UINT*;

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

#define IDI_APPLICATION (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(32512)))

// 0 (last error set) when the file is missing or has no version resource.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
// For a string value: *buffer points at its wide text inside `block`, *length is its length in
// characters including the terminator. FALSE when the block has no such value.
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, PUINT length);

// Extracts up to `count` icons from the icon group at `index` (0-based among the file's icon
// groups; a negative index names a group by its resource id), each of cx by cy pixels. Returns
// how many were extracted (0 for a missing file, no icons or an index beyond them).
UINT PrivateExtractIconsW(LPCWSTR fileName, int index, int cx, int cy, HICON* icons, UINT* iconIds, UINT count,
                          UINT flags);
// The system's shared icons (only IDI_APPLICATION here); never destroy them.
HICON LoadIconW(HINSTANCE instance, LPCWSTR iconName);
BOOL DestroyIcon(HICON icon);

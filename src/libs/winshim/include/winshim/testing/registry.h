// Test control of the emulated registry: fill keys and typed values in any hive and view,
// read them back, choose the current user, make opening a key fail, count open handles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "winshim/support/registry_values.h"

namespace winshim::testing {

enum class RegView { Native, Wow32, Wow64 };

// Empties every hive (the current user stays as set).
void resetRegistry();
// The security identifier that HKEY_CURRENT_USER stands for under HKEY_USERS.
void setCurrentUserSid(const std::wstring& sid);
std::wstring currentUserSid();
// A number that changes whenever any process writes the store (0 for an empty one).
std::uint64_t registryStoreGeneration();

// `path` is relative to `root` and uses backslashes; missing keys are created.
void setRegistryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                      const winshim::registry::Value& value, RegView view = RegView::Native);
std::optional<winshim::registry::Value> registryValue(HKEY root, const std::wstring& path, const std::wstring& name,
                                                      RegView view = RegView::Native);
void createRegistryKey(HKEY root, const std::wstring& path, RegView view = RegView::Native);
bool registryKeyExists(HKEY root, const std::wstring& path, RegView view = RegView::Native);

// Opening exactly this key (in any view) fails with `code` until cleared.
void failRegistryOpen(HKEY root, const std::wstring& path, DWORD code);
void clearRegistryOpenFailures();

// Handles opened through RegOpenKeyExW/RegCreateKeyExW and not closed yet.
int openRegistryHandles();

}  // namespace winshim::testing

// Internal: open registry keys (the HKEY handle table), where a key of a predefined root
// lives in the store, and the openings tests make fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry_store.h"

namespace winshim::registry::detail {

// What an HKEY stands for.
struct OpenKey {
    HKEY root;                        // the predefined key the path starts from
    std::vector<std::wstring> comps;  // below it
    REGSAM view;                      // KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0
    REGSAM access;
};

bool isPredefined(HKEY k);
// The key of a predefined root or of a live handle.
std::optional<OpenKey> lookupKey(HKEY k);
HKEY allocateKey(const OpenKey& key);
// False when the handle is not live.
bool releaseKey(HKEY k);
int openKeyCount();

// Where a key lives in the store: the predefined root resolved (HKEY_CURRENT_USER to the
// user's key, HKEY_CLASSES_ROOT to the machine's classes) and the 32-bit view of the
// machine's Software key redirected to its WOW6432Node.
Path physical(Store& store, HKEY root, const std::vector<std::wstring>& comps, REGSAM view);

// The error a test armed for opening the key at `target`, in any view.
std::optional<DWORD> armedOpenFailure(Store& store, const Path& target);
void armOpenFailure(HKEY root, const std::wstring& path, DWORD code);
void clearOpenFailures();

}  // namespace winshim::registry::detail

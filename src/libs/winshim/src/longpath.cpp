/*
 * Answers GetLongPathNameW from a table of aliases that registerLongPath fills and clearLongPaths
 * empties. A path without an alias comes back unchanged, provided resolveToLinuxPath finds
 * something there. Both sides lower-case the key, so case does not matter, and aliasMutex is held
 * around each use of the table.
 */
#include "winshim/longpath.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "winshim/lasterror.h"
#include "winshim/support/faults.h"
#include "winshim/support/paths.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/longpath.h"

namespace {

std::mutex& aliasMutex() {
    static std::mutex m;
    return m;
}

// Short forms by their lower-case text.
std::map<std::wstring, std::wstring>& aliases() {
    static std::map<std::wstring, std::wstring> table;
    return table;
}

std::atomic<int> queries{0};

}  // namespace

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
    // Counted before any check, so failed and injected calls show in longPathQueries too.
    ++queries;
    if (!shortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (auto code = winshim::detail::injectedFailure("GetLongPathNameW")) {
        SetLastError(*code);
        return 0;
    }
    std::wstring result;
    {
        std::lock_guard<std::mutex> lock(aliasMutex());
        auto it = aliases().find(winshim::toLower(shortPath));
        if (it != aliases().end()) result = it->second;
    }
    if (result.empty()) {
        if (winshim::resolveToLinuxPath(shortPath, false).empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        result = shortPath;
    }
    // The return value has two meanings: for a result of 10 characters, a buffer of 10 gives 11,
    // the size needed with the terminator, while a buffer of 11 is filled and gives 10.
    if (!longPath || bufferLength <= result.size()) return static_cast<DWORD>(result.size() + 1);
    std::wmemcpy(longPath, result.c_str(), result.size() + 1);
    return static_cast<DWORD>(result.size());
}

namespace winshim::testing {

void registerLongPath(const std::wstring& shortPath, const std::wstring& longPath) {
    std::lock_guard<std::mutex> lock(aliasMutex());
    aliases()[winshim::toLower(shortPath)] = longPath;
}

void clearLongPaths() {
    std::lock_guard<std::mutex> lock(aliasMutex());
    aliases().clear();
}

int longPathQueries() { return queries.load(); }

}  // namespace winshim::testing

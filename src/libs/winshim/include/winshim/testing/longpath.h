// Test control of long paths: register the long form of a short (8.3) path.
#pragma once

#include <string>

namespace winshim::testing {

void registerLongPath(const std::wstring& shortPath, const std::wstring& longPath);
void clearLongPaths();
// How often GetLongPathNameW was called (to see that callers cache).
int longPathQueries();

}  // namespace winshim::testing

// Long forms of paths (GetLongPathNameW). Paths resolve like every path of this layer (Linux
// paths as they are, drive paths through the drive map); a short form that tests registered
// maps to its long form, and any other existing path is its own long form.
#pragma once

#include "winshim/types.h"

// The long path in `longPath` (length without the terminator), or the size needed including
// the terminator when the buffer is too small; 0 with ERROR_FILE_NOT_FOUND for a missing path.
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength);

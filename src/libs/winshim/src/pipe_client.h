// Internal: the client end of a named pipe, as CreateFileW opens it for a pipe name.
#pragma once

#include "winshim/types.h"

namespace winshim::detail {

// Whether the name starts with "\\.\pipe\" (case ignored).
bool isPipeName(LPCWSTR name);
// Opens the pipe; INVALID_HANDLE_VALUE with the last error set when it cannot.
HANDLE openPipeClient(LPCWSTR name, DWORD desiredAccess, DWORD creationDisposition);

}  // namespace winshim::detail

// Internal: how a file handle carries its file. A file handle is the file's descriptor above
// a fixed tag, so that opening, reading, writing and closing a file takes no lock and
// allocates nothing.
#pragma once

#include <cstdint>

#include "winshim/types.h"

namespace winshim::detail {

constexpr std::intptr_t kFileHandleTag = 0x7f000000;

// The descriptor of a file handle, or -1 for any other handle. Async-signal-safe.
int fileDescriptorOf(HANDLE handle);
// The system error code for the errno of a failed file operation.
DWORD fileErrorOf(int error);

}  // namespace winshim::detail

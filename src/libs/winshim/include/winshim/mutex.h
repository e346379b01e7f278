// Named mutexes: CreateMutexA makes or opens a mutex that every process of the user
// sees by its name for as long as one of them holds a handle to it. Here a named
// object is a file under the state root that each holder keeps a shared lock on; the
// last CloseHandle (or the end of the last holder) makes it vanish. Waiting on and
// releasing the mutex are not offered: the programs only hold one.
#pragma once

#include "winshim/handles.h"
#include "winshim/types.h"

struct SECURITY_ATTRIBUTES;

// A new handle to the mutex `name`; the last error is ERROR_ALREADY_EXISTS when some
// process held it already, else ERROR_SUCCESS. Null with the last error set when the
// object cannot be made. An owner at creation is not supported (ERROR_NOT_SUPPORTED).
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCSTR name);

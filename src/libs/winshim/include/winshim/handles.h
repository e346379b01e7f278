// Handles of the system's objects (files, pipes, named mutexes): CloseHandle ends any of them.
#pragma once

#include "winshim/types.h"

// Ends the handle. A file handle closes without taking a lock or allocating, so a crash
// filter can close its dump file; other objects go when their last call has returned.
BOOL CloseHandle(HANDLE hObject);

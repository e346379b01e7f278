// The calling thread's last error, set by every emulated call the way Windows documents.
#pragma once

#include "winshim/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

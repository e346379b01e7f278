// Internal: what the change notifications of services take from the service manager's handles.
#pragma once

#include <string>

#include "winshim/services.h"

namespace winshim::detail {

// The service a live service handle names and the access it was opened with; false for a
// handle that is not a live service handle.
bool serviceHandle(SC_HANDLE handle, std::wstring& service, DWORD& access);

}  // namespace winshim::detail

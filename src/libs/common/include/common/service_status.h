// Whether a Windows service is running, asked of the service control manager.
#pragma once

#include <string>

// True only when the manager and the service open and the service's state is running
// (a starting, stopping or paused service is not); false on every failure. Both
// handles are closed before it returns.
bool isServiceRunning(const std::wstring& serviceName);

// The names under which the daemon's Windows service and its pipe are known.
#pragma once

#include <string>

inline const std::wstring kDaemonServiceName = L"tkxd";
inline const std::wstring kDaemonPipeName = L"\\\\.\\pipe\\TalvexVPNService";

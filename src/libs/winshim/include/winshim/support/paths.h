// How the layer finds a Windows path in the Linux tree: drive paths through the drive map
// under the state root (component case ignored), Linux paths as they are; and the kernel
// object name a path has, as NtQueryObject reports it and the filtering engine's
// application ids spell it.
#pragma once

#include <string>

namespace winshim {

// The kernel object name of a path (as NtQueryObject reports it for a handle opened on
// it, with no WOW64 redirection), or empty when the path does not resolve. The
// filtering engine's application ids are this name, lower-cased.
std::wstring ntObjectName(const std::wstring& path);

// The Linux path a Windows-style or Linux path resolves to (drive map, component case),
// or empty when it does not resolve to an existing file or folder. With the redirection,
// "<drive>\Windows\System32\..." resolves as "...\SysWOW64\...".
std::string resolveToLinuxPath(const std::wstring& path, bool applyWow64Redirection);

}  // namespace winshim

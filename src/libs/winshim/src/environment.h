// Internal: %NAME% expansion from the process environment, as ExpandEnvironmentStringsW and
// the registry's expandable strings do it.
#pragma once

#include <string>

namespace winshim::detail {

// Names compare without regard to case; an unknown name stays as written, and its closing
// '%' may open the next name.
std::wstring expandEnvironment(const std::wstring& text);

}  // namespace winshim::detail

// Failure injection: a test can make a named call fail with a given error code, once
// or always. Emulated calls ask `injectedFailure` first. Production code never arms it.
#pragma once

#include <optional>
#include <string>

#include "winshim/types.h"

namespace winshim::detail {

// The code the named call must fail with now, if a test armed one (consumes a one-shot).
std::optional<DWORD> injectedFailure(const std::string& call);

}  // namespace winshim::detail

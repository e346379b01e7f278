// Internal: the registry's change notifications, as far as the other registry calls take part.
#pragma once

#include "winshim/registry.h"

namespace winshim::registry::detail {

// Signals and ends the notifications asked for on `key`, whose handle is being closed.
void endNotifications(HKEY key);

}  // namespace winshim::registry::detail

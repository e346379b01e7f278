// Internal: what the system profile (the version and processors every process under the
// state root sees) means for the other facilities.
#pragma once

namespace winshim::detail {

// Whether this process sees "<drive>\Windows\System32" as its SysWOW64 folder: a 32-bit
// process on a 64-bit system.
bool wow64RedirectionActive();

}  // namespace winshim::detail

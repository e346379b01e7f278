// Test control of the shell: replace the launcher behind ShellExecuteExW (to accept,
// decline or fail a request, or to act on it) and read back what was asked to run.
// The default launcher declines elevation when WINSHIM_ELEVATION is "decline" in the
// environment, so a child program can be tested against a refused prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winshim/support/shell_records.h"

namespace winshim::testing {

using winshim::Launcher;
using winshim::ShellExecution;

// Replaces the launcher of this process; an empty function restores the default, which opens
// links with the desktop's opener ("xdg-open" on the search path, its output discarded), plays
// "<system folder>\sc.exe start <name>" against the service table and refuses every other
// program with ERROR_FILE_NOT_FOUND.
void setLauncher(Launcher launcher);

// Requests made by this process, in order (recorded before the launcher decides).
std::vector<ShellExecution> shellExecutions();
// Requests made by every process that shares the state root (one line per request).
std::vector<ShellExecution> sharedShellExecutions();
void clearShellExecutions();

}  // namespace winshim::testing

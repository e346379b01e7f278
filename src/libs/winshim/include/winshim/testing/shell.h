// Test control of the shell: replace the launcher behind ShellExecuteExW (to accept,
// decline or fail a request, or to act on it) and read back what was asked to run.
// The default launcher declines elevation when WINSHIM_ELEVATION is "decline" in the
// environment, so a child program can be tested against a refused prompt.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "winshim/shell.h"

namespace winshim::testing {

struct ShellExecution {
    DWORD cbSize = 0;
    ULONG mask = 0;
    bool hasWindow = false;
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    std::wstring directory;
    int show = 0;
};

// Decides one request: ERROR_SUCCESS when the program was launched, otherwise the error
// ShellExecuteExW fails with (ERROR_CANCELLED for a declined prompt).
using Launcher = std::function<DWORD(const ShellExecution&)>;

// Replaces the launcher of this process; an empty function restores the default.
void setLauncher(Launcher launcher);
// What the default launcher does: plays "<system folder>\sc.exe start <name>" against the
// service table (the start itself may fail, as sc.exe's own failure goes unseen), and
// refuses every other program with ERROR_FILE_NOT_FOUND.
DWORD defaultLaunch(const ShellExecution& request);

// Requests made by this process, in order (recorded before the launcher decides).
std::vector<ShellExecution> shellExecutions();
// Requests made by every process that shares the state root (one line per request).
std::vector<ShellExecution> sharedShellExecutions();
void clearShellExecutions();

}  // namespace winshim::testing

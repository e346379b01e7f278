// A request of ShellExecuteExW as the shell's launcher sees it, and the launcher that decides
// it (tests replace it through winshim/testing/shell.h).
#pragma once

#include <functional>
#include <string>

#include "winshim/shell.h"

namespace winshim {

// The request's fields, copied from the SHELLEXECUTEINFOW.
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

}  // namespace winshim

// The shell's "open" of a link (a web page, a mail address): the desktop's opener is handed
// the link and left to it, detached, with its output discarded, so that an opener that fails
// and prints what it was given puts no link (and no token in one) into the program's output.
#pragma once

#include <string>

#include "winshim/support/shell_records.h"

namespace winshim::detail {

// A request the shell answers by opening a link: the verb "open" or none, and a file that
// is a link ("<scheme>:...", the scheme two or more letters, digits, '+', '-' or '.'; a drive
// letter is a path).
bool isLinkOpen(const ShellExecution& request);

// Starts the opener ("xdg-open" found on the search path) on the link in a session of its
// own, its standard input, output and error on the null device, and does not wait for it.
// ERROR_NO_ASSOCIATION when there is no opener, ERROR_NOT_ENOUGH_MEMORY when it cannot be
// started, ERROR_SUCCESS once it has been.
DWORD openLinkWithDesktop(const std::string& link);

}  // namespace winshim::detail

// The locale file names are converted in: the environment's, or the C locale when the
// environment names one this computer does not have (the conversion would otherwise throw
// on the first file name and end the program).
#pragma once

#include <string>

namespace startup {

// Checks the locale LC_ALL, LC_CTYPE or LANG names. When it is not installed, file names are
// converted in the C locale from then on (its UTF-8 form where the system has one) and the
// returned sentence says so, for the log; otherwise it is empty and nothing changes.
std::string useUsableLocale();

}  // namespace startup

// What the program configured in the update library, and one check and its outcome, as the
// library keeps them and tests read them (winshim/testing/updater.h).
#pragma once

#include <string>

#include "winshim/updater.h"

namespace winshim {

// The program's configuration and the library's set-up count.
struct UpdaterSettings {
    std::string appcastUrl;
    int checkIntervalSeconds = 0;
    std::wstring company, appName, appVersion;
    std::string dsaPubPem;
    bool automaticChecks = false;
    std::string lang;
    bool initialized = false;
    int inits = 0;
    int cleanups = 0;
};

// One check of the appcast and its outcome.
struct UpdateCheck {
    bool withUi = false;
    std::string url;
    bool ok = false;          // the feed was fetched and read
    std::string error;        // why not
    std::string feedVersion;  // the newest build the feed lists
    std::string downloadUrl;  // its installer (reported, never fetched)
    bool updateAvailable = false;
    bool defaultComparator = false;  // the provider answered with the library's own comparison
    std::string shownText;           // what the result window said (checks with the user interface)
};

}  // namespace winshim

// Test control of the update library: what the program configured, the checks made
// and their outcome, and the callbacks run on a library thread as the library runs them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "winshim/updater.h"

namespace winshim::testing {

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

struct UpdateCheck {
    bool withUi = false;
    std::string url;
    bool ok = false;          // the feed was fetched and read
    std::string error;        // why not
    std::string feedVersion;  // the newest build the feed lists
    std::string downloadUrl;  // its installer (reported, never fetched)
    bool updateAvailable = false;
    bool defaultComparator = false;  // the provider answered with the library's own comparison
};

UpdaterSettings updaterSettings();
// Every call the program made, in order, by its name without the "win_sparkle_" prefix.
std::vector<std::string> updaterCalls();
std::vector<UpdateCheck> updateChecks();
// Waits until `count` checks have ended; false at the time-out.
bool waitForUpdateChecks(std::size_t count, std::chrono::milliseconds timeout);

// Each runs the program's callback on a thread of the library and returns when it returned.
int callCanShutdown();
void callShutdownRequest();
void callDidFinishUpdate();
// The comparator the provider gives on a library thread, applied to the two versions;
// `usedDefault` tells whether it was the library's own.
int compareThroughProvider(const std::string& first, const std::string& second, bool* usedDefault = nullptr);

// Cleans up and forgets the settings, calls and checks.
void resetUpdater();

}  // namespace winshim::testing

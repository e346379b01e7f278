// Test control of the update library: what the program configured, the checks made
// and their outcome, and the callbacks run on a library thread as the library runs them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "winshim/support/updater_records.h"

class QWidget;

namespace winshim::testing {

using winshim::UpdateCheck;
using winshim::UpdaterSettings;

UpdaterSettings updaterSettings();
// Every call the program made, in order, by its name without the "win_sparkle_" prefix.
std::vector<std::string> updaterCalls();
std::vector<UpdateCheck> updateChecks();
// Waits until `count` checks have ended; false at the time-out.
bool waitForUpdateChecks(std::size_t count, std::chrono::milliseconds timeout);

// Each runs the program's callback on a thread of the library and returns when it returned.
int callCanShutdown();
void callShutdownRequest();
// The comparator the provider gives on a library thread, applied to the two versions;
// `usedDefault` tells whether it was the library's own.
int compareThroughProvider(const std::string& first, const std::string& second, bool* usedDefault = nullptr);

// The window of a check the user asked for, while it shows (GUI thread); null otherwise.
QWidget* updateWindow();

// Cleans up and forgets the settings, calls and checks.
void resetUpdater();

}  // namespace winshim::testing

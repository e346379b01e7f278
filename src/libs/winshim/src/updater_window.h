// The small window the update library opens when a check the user asked for is over: a newer
// build with its version, no newer build, or the check failed. Its texts follow the language
// the program gave the library ("ru" Russian, anything else English).
#pragma once

#include <string>

#include "winshim/support/updater_records.h"

class QWidget;

namespace winshim {

// What the window says about `check` of the program `appName` running `running`.
std::string updateResultText(const UpdateCheck& check, const std::string& lang, const std::string& appName,
                             const std::string& running);

// Opens the window on the GUI thread with `text` (nothing without a widget application).
void showUpdateResult(const std::string& title, const std::string& text);
// The window shown now, or null (GUI thread).
QWidget* shownUpdateResult();

}  // namespace winshim

// Test control of the toast surface: how the system answers, the toasts shown, and the
// user's reaction to one of them, from whichever thread the test chooses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winshim/support/toast_records.h"

namespace winshim::testing {

using winshim::ToastRecord;

// How the system answers: compatibility, initialisation, and whether toasts show.
void setToastSystem(bool compatible, bool initializes, bool shows);

// The toasts shown so far, oldest first.
std::vector<ToastRecord> toasts();
// What the program asked of the surface, in order: "isCompatible", "setAppName",
// "setAppUserModelId", "initialize", "showToast".
std::vector<std::string> toastCalls();

// The user reacts to a toast: its handler is called on the calling thread. False when
// no toast of that id is kept. An actionIndex of -1 activates the toast itself.
bool activateToast(std::int64_t id, int actionIndex = -1);
bool dismissToast(std::int64_t id);

// Forgets every toast (deleting their handlers) and the system's answers.
void resetToasts();

}  // namespace winshim::testing

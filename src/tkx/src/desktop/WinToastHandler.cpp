#include "desktop/WinToastHandler.h"

void WinToastHandler::toastActivated() const { emit const_cast<WinToastHandler*>(this)->toastBeingActivated(); }

// Only the toast itself does something; its buttons, a dismissal and a failure do not.
void WinToastHandler::toastActivated(int) const {}

void WinToastHandler::toastDismissed(WinToastDismissalReason) const {}

void WinToastHandler::toastFailed() const {}

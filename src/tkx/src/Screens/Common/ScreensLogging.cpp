/*
 * Defines the tkx.user.activity category behind the header's declaration, once for the program.
 */
#include "ScreensLogging.h"

Q_LOGGING_CATEGORY(tkxUserActivity, "tkx.user.activity")

// Log category of the user's own connect and disconnect requests.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(tkxUserActivity)

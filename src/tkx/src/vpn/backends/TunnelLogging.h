// The Qt logging category of the WireGuard back-end's progress lines.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(connectionProcess)

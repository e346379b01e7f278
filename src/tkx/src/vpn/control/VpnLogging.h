// The Qt logging category of VPN control's connection choices and status lines.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(tkxConnection)

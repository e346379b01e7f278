/*
 * Defines the Qt logging category tkxConnection under the name "tkx.connection".
 */
#include "vpn/control/VpnLogging.h"

Q_LOGGING_CATEGORY(tkxConnection, "tkx.connection")

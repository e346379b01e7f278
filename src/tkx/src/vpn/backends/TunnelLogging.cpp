/*
 * Defines the logging category that the header declares, named "connection.process".
 */
#include "vpn/backends/TunnelLogging.h"

Q_LOGGING_CATEGORY(connectionProcess, "connection.process")

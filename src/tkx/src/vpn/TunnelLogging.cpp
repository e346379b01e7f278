/*
 * Defines the logging category that Qt's filter rules address as "connection.process".
 */
#include "vpn/TunnelLogging.h"

Q_LOGGING_CATEGORY(connectionProcess, "connection.process")

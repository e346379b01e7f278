// Reads the WireGuard status tool's report: one section per interface, each opened by its
// "interface:" line, with a "latest handshake: ... ago" line once its peer has answered.
#pragma once

#include <QString>

// Whether the section of the interface `tunnelName` shows a handshake. Only that section
// counts, so another tunnel that is up never passes for this one.
bool toolReportsHandshake(const QString& report, const QString& tunnelName);

// Starts the restarter "tkxrestarter" of the application folder, which starts the program
// again once this run has ended (after a change of the interface scale).
#pragma once

#include <QString>

#include <string>

// Starts `appDir`/tkxrestarter detached with "--app" and `programPath`; tries up to five
// times while the start fails. Returns whether a start succeeded.
bool startRestarter(const std::string& programPath, const QString& appDir);

// Helpers for fuzz targets that need a process set up like the programs' own: private user
// folders (data, config, emulated system state) removed when the process ends, a Qt
// application, and Qt's log lines kept off the output.
#pragma once

#include <string>

namespace tkxfuzz {

// Points the process at private folders (once; later calls return the same root). Only
// that folder is removed at exit.
const std::string& usePrivateFolders();

// A QCoreApplication for targets that use Qt's event-driven classes (once).
void useQtApplication();

// Drops Qt's debug, info and warning lines: the code under test logs every input it refuses.
void quietQtLog();

// Replaces the file `path` by `bytes`.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace tkxfuzz

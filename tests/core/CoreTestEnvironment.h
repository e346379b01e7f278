// Every core test program runs in private folders (data, cache, config, temporary and the
// emulated system state), set up before Qt or the emulated registry are first used, with a GUI
// application named as the program names itself. The working folder is the private root too.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace coretest {

// The private root of this test program.
std::string root();
// The application's local data folder (where settings.ini lives).
QString appDataDir();
// Empties the settings file, the INI cache folder and the registry.
void resetState();
// Qt warnings logged since the last call.
QStringList takeWarnings();
// Deletes a folder and everything in it, but only strictly inside root(): anything else (an
// empty path, which Qt would take for the working folder, or a path outside) fails the test
// and deletes nothing.
bool removeUnderRoot(const QString& path);

}  // namespace coretest

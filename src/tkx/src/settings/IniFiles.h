// The care the program's own INI files need before Qt settings open them: a damaged file is
// set aside, a lock file that no running writer holds is removed, and files that hold secrets
// are kept to their owner.
#pragma once

#include <QString>

namespace ini_files {

// Call before every QSettings::IniFormat object on `path`: moves a file that Qt's reader must
// not see aside (logged once, "<what>" naming it). Returns the path to open: `path` itself, or,
// when a damaged file could not be moved, a path below that file, where Qt reads nothing and
// can create nothing, so that reads give their defaults and writes fail without touching it.
QString openable(const QString& path, const QString& what);

// Removes "<path>.lock" when it names no owner (empty or garbled: the writer was ended between
// creating it and filling it in). Qt settings would otherwise wait out the lock's stale time on
// every write. A lock that names a process is left to Qt, which takes it over when that process
// is gone; one made less than two seconds ago is looked at again when it is two seconds old (it
// may be a live writer's, between creating and filling it in). Call where the program starts
// to use the file, before its own writers run.
void takeOverOwnerlessLock(const QString& path);

// Makes the file's folder (mode 0700) and the file (mode 0600, created empty when absent) the
// owner's alone, tightening what exists. False, logged, when that cannot be done.
bool restrictToOwner(const QString& path);

}  // namespace ini_files

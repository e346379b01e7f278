// The care the program's own INI files need before Qt settings open them: a damaged file is
// set aside and files that hold secrets are kept to their owner (a lock file that no running
// writer holds is safe_ini's to remove).
#pragma once

#include <QByteArray>
#include <QString>

namespace ini_files {

// Call before every QSettings::IniFormat object on `path`: moves a file that Qt's reader must
// not see aside (logged once, "<what>" naming it). Returns the path to open: `path` itself, or,
// when a damaged file could not be moved, a path below that file, where Qt reads nothing and
// can create nothing, so that reads give their defaults and writes fail without touching it.
QString openable(const QString& path, const QString& what);

// The same care for a reader that wants the file's bytes: the file is read once and its bytes
// checked as openable() checks them; a sound (or absent) file gives its bytes in `contents` and
// `path` back. A damaged one is repaired or set aside as openable() does, and the path it returns
// is given back with `contents` left empty: the caller reads that path itself.
QString readOnce(const QString& path, const QString& what, QByteArray* contents);

// Makes the file's folder (mode 0700) and the file (mode 0600, created empty when absent) the
// owner's alone, tightening what exists. False, logged, when that cannot be done.
bool restrictToOwner(const QString& path);

}  // namespace ini_files

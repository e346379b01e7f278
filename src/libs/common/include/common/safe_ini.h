// Opening INI files that another program, a damaged disk or an attacker may have written.
// Qt's INI reader trusts the "@Variant(...)" and "@DateTime(...)" values it finds: it decodes
// them with QDataStream, which reserves as many list items as a count in the value says, so a
// forty-byte file can make it ask for gigabytes and end the program (Qt's out-of-memory handler
// aborts). These functions look at a file the way Qt's reader will, before any QSettings object
// opens it, and move a file that would do harm out of the way.
#pragma once

#include <QByteArray>
#include <QString>

namespace safe_ini {

// Files larger than this are no settings file of ours, and are refused whole.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

// Why QSettings must not read an INI file with these bytes, or an empty text when it may. The
// file is split into lines and its values unescaped as Qt's INI reader does; every value that
// Qt would decode from QDataStream ("@Variant(...)", "@DateTime(...)") is decoded here first,
// within the bytes it holds, and refused when it names more list items or bytes than it holds,
// is cut short, nests deeper than 32 values, or holds a type other than Qt's core value types
// (numbers, texts, byte arrays, lists and maps of them, dates and times, URLs, geometry,
// UUIDs): others are decoded by code that a file must not reach (a date in a named time zone
// makes Qt open the zone's file by the name the value gives). Everything else in an INI file
// Qt reads within its size. The reason names the line, never a value.
QString unsafeReason(const QByteArray& contents);

// The same for the file at `path`: empty for a sound file, for no file at all and for a file
// that cannot be read (QSettings then reports an access error itself).
QString unsafeFileReason(const QString& path);

// Renames the file to "<path>.damaged-<yyyyMMdd-HHmmss>" (UTC) in its folder, with "-2", "-3",
// ... added when that name is taken: the file is kept, never deleted. Returns the new path, or
// an empty text when it could not be renamed.
QString moveAside(const QString& path);

// What a program calls each time before it opens `path` with QSettings::IniFormat. A damaged
// file is moved aside, so that the settings start from their defaults, and that is logged once,
// at warning level, with `what` naming the file for the reader of the log ("<what> <path> is
// damaged (<reason>) and was kept as <new path>; starting from defaults"). Returns true when
// QSettings may open the path now: it is sound, absent, or was moved aside. Returns false when
// a damaged file could not be moved (logged once per path); the caller must then not open it
// at all, reading its defaults and writing nothing. Safe to call from several threads.
bool prepareForReading(const QString& path, const QString& what);

// Removes "<path>.lock" when it names no owner (empty or garbled: the writer was ended between
// creating it and filling it in), with one warning. Qt settings would otherwise wait out the
// lock's stale time on every write. A lock that names a process is left to Qt, which takes it
// over when that process is gone; one made less than two seconds ago is looked at again when it
// is two seconds old (it may be a live writer's, between creating and filling it in). Call where
// a program starts to use the file, before its own writers run.
void takeOverOwnerlessLock(const QString& path);

}  // namespace safe_ini

// Opening INI files that another program, a damaged disk or an attacker may have written.
// Qt's INI reader trusts the "@Variant(...)" and "@DateTime(...)" values it finds: it decodes
// them with QDataStream, which reserves as many list items as a count in the value says, so a
// forty-byte file can make it ask for gigabytes and end the program (Qt's out-of-memory handler
// aborts). These functions look at a file the way Qt's reader will, before any QSettings object
// opens it, take the harmful values out of a file that has them (a copy of it kept aside), and
// read a file's values without Qt's reader where its process-wide cache must not serve.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// `contents` without the values Qt's reader must not decode (see unsafeReason): each such key
// with its value is cut out, every other byte stays, so that every other value reads as before.
// The keys cut out (as Qt names them: "group/key") are added to `dropped`. A null array when
// the contents are refused whole (larger than kMaxFileBytes).
QByteArray withoutHarmfulValues(const QByteArray& contents, QStringList* dropped = nullptr);

// The values of an INI file's contents as QSettings::IniFormat reads them: keys as Qt names
// them ("group/key" for a key in a group), values as QSettings::value gives them (texts, lists,
// and what Qt decodes from "@Variant(...)" and its other forms). Read by this library's own
// reader from the bytes given, so nothing of Qt's process-wide settings cache comes into it.
// Values Qt must not decode are read as if their entries were not there, as Qt reads the file
// once prepareForReading took them out (their keys are added to `refused`); a key given twice
// has the value Qt keeps.
QHash<QString, QVariant> readValues(const QByteArray& contents, QStringList* refused = nullptr);

// Renames the file to "<path>.damaged-<yyyyMMdd-HHmmss>" (UTC) in its folder, with "-2", "-3",
// ... added when that name is taken: the file is kept, never deleted. Returns the new path, or
// an empty text when it could not be renamed.
QString moveAside(const QString& path);

// What a program calls each time before it opens `path` with QSettings::IniFormat. A damaged
// file loses only its harmful values: a copy of it is kept aside (named as moveAside names it),
// and the file is rewritten in one step without them (withoutHarmfulValues), so that every other
// value reads as before. That is logged once, at warning level, with `what` naming the file for
// the reader of the log ("<what> <path> is damaged (<reasons>) and was kept as <copy>; dropped
// the value(s) of <keys> and kept every other value"). A file that cannot be repaired so (larger
// than kMaxFileBytes, or the copy or the new file cannot be written) is moved aside whole, and
// the settings start from their defaults ("...; starting from defaults"). Returns true when
// QSettings may open the path now: it is sound, absent, repaired or moved aside. Returns false
// when a damaged file could be neither (logged once per path); the caller must then not open it
// at all, reading its defaults and writing nothing. Safe to call from several threads.
bool prepareForReading(const QString& path, const QString& what);

// Removes "<path>.lock" when it names no owner (empty or garbled: the writer was ended between
// creating it and filling it in) and nobody holds it, with one warning. Qt settings would
// otherwise wait out the lock's stale time on every write. Whether a writer holds it is asked of
// the file's own exclusive lock, which Qt's writers take as they create it (its text may be
// garbled while one does). A lock that names a process is left to Qt, which takes it over when
// that process is gone. One made less than two seconds ago, or dated in the future, is looked at
// again when two seconds have passed (it may be a live writer's, between creating and filling it
// in). The file removed is the one looked at: a lock put in its place meanwhile stays. Call where
// a program starts to use the file, before its own writers run.
void takeOverOwnerlessLock(const QString& path);

}  // namespace safe_ini

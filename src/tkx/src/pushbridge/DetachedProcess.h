// Starts a program that lives on by itself: a session of its own, its output discarded, and
// nothing run in the new process but system calls until the program replaces it, so a start
// cannot hang on a lock another thread of this program held at that moment.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts `program` (found on PATH when it names no folder) with `arguments` and exactly the
// variables of `environment`; its standard input is this program's, its output and errors go
// nowhere. Returns its process id, or 0 with the reason in `error` when it did not start. A
// thread of this program waits for its end, so it leaves no zombie behind.
qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment, QString* error = nullptr);

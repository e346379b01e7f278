// Starts a program that lives on by itself: no console (a session of its own, its output
// discarded), none of this program's handles, and nothing run in the new process but system
// calls until the program replaces it, so a start cannot hang on a lock another thread of this
// program held at that moment (winshim/createprocess.h).
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Starts `program` (found on PATH when it names no folder) with `arguments`, each quoted on the
// command line so that the program reads it back whole, and exactly the variables of
// `environment`; its standard input, output and errors are the null device. Returns its
// process id, or 0 with the reason in `error` when it did not start. The system collects it
// when it ends, so it leaves no zombie behind.
qint64 startDetachedProcess(const QString& program, const QStringList& arguments,
                            const QProcessEnvironment& environment, QString* error = nullptr);

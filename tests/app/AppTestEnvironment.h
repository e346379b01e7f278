// Every test program of the application's services runs as its own user: private data,
// cache, config, runtime and emulated-system folders, set up before Qt starts, and one
// application named as the program names itself, with an rx run loop on its thread.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "rx/rx.h"

namespace apptest {

// The private root of this test program.
std::string root();
// Delivers on the test's main (GUI) thread through the Qt event loop.
rx::coordination mainThread();
// Qt warnings and critical messages since the last call.
QStringList takeWarnings();

}  // namespace apptest

// Failed checks show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

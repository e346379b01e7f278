// Every test program of the application's services runs as its own user: private data,
// cache, config, runtime and emulated-system folders, set up before Qt starts, and one
// application named as the program names itself, with an rx run loop on its thread.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <ostream>
#include <functional>
#include <string>

#include "rx/rx.h"

namespace apptest {

// The private root of this test program.
std::string root();
// Delivers on the test's main (GUI) thread through the Qt event loop.
rx::coordination mainThread();
// Runs the event loop until `done` holds; false when `timeout` passed first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the event loop for `span` (for "nothing else happens" checks after a condition held).
void runEvents(std::chrono::milliseconds span);
// Qt warnings and critical messages since the last call.
QStringList takeWarnings();

}  // namespace apptest

// Failed checks show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

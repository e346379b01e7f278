// Our QML's warnings as test failures: a message handler, chained to the one in place, that
// records the Qt messages reporting a fault of our pages (a warning from one of our QML files,
// a binding or polish loop, a script error), and a googletest listener that fails each test
// during which one was recorded, with the messages listed.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tkxtest {

// Whether a message of `type` from `file` (a URL or path, or empty) with `text` reports a fault
// of our QML. Our files are the resources' own (qrc:/, but Qt's qrc:/qt-project.org/) and the
// QML and script files of the source tree; loops and script errors count from any file, but for
// the few warnings of Qt's own listed in the allow-list.
bool isQmlFault(QtMsgType type, const QString& file, const QString& text);

namespace qmlwarnings {

// Starts recording from this thread's messages and every other's; each message still goes to
// the handler that was in place. Again after another handler replaced it: on top of that one.
void install();
// What was recorded since the last take (each message once, in order), and forgets it.
QStringList take();
// Records a fault found by other means (a QML engine's own warnings signal).
void record(const QString& message);

// Each test fails that left a recorded message, listed (once per program; needs install()).
void failTestsOnThem();
// After the tests: prints what was recorded since the last test (`when` says when, e.g. while
// the pages were taken down) and returns false when there was anything.
bool noneLeft(const char* when);

}  // namespace qmlwarnings
}  // namespace tkxtest

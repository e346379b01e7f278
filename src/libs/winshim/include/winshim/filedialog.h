// The system's dialog for choosing one file to open. It never runs an event loop of its own
// inside its caller: a page that asks for it from a key or click handler has returned, and may
// even be gone, before the answer comes. Tests answer it themselves through
// winshim/testing/filedialog.h, so nothing waits for a person.
#pragma once

#include <QLocale>
#include <QString>
#include <functional>

class QObject;

namespace winshim::dialogs {

// Asks the user for a file to open and returns at once. The dialog opens once the event loop
// runs again, modal to the whole application (the program's windows take no input while it
// shows), over the window that has the keyboard now, which takes the keyboard back when the
// dialog closes. `chosen` then gets the chosen file's path, or an empty text when the user
// cancelled, from the event loop. `owner` is who asked (not null): once it is gone, `chosen` is
// never called, and a dialog that shows for it closes. Needs a widgets application unless a
// test answers. `locale` is the program's language: the dialog writes its dates and sizes in it
// and makes its columns as wide as its words ask; the process's own locale is left alone.
void openFileName(const QString& caption, const QString& folder, const QString& filter, const QLocale& locale,
                  QObject* owner, std::function<void(const QString& path)> chosen);

}  // namespace winshim::dialogs

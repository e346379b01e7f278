// The system's dialog for choosing one file to open. Tests answer it themselves through
// winshim/testing/filedialog.h, so nothing waits for a person.
#pragma once

#include <QLocale>
#include <QString>

namespace winshim::dialogs {

// The chosen file's path, or an empty text when the user cancelled. Needs a widgets
// application unless a test answers. `locale` is the program's language: the dialog writes its
// dates and sizes in it and makes its columns as wide as its words ask; the process's own
// locale is left alone.
QString openFileName(const QString& caption, const QString& folder, const QString& filter,
                     const QLocale& locale = QLocale());

}  // namespace winshim::dialogs

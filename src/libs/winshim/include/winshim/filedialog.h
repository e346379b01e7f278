// The system's dialog for choosing one file to open. Tests answer it themselves through
// winshim/testing/filedialog.h, so nothing waits for a person.
#pragma once

#include <QString>

namespace winshim::dialogs {

// The chosen file's path, or an empty text when the user cancelled. Needs a widgets
// application unless a test answers.
QString openFileName(const QString& caption, const QString& folder, const QString& filter);

}  // namespace winshim::dialogs

// What a reader of the program in Russian must not find: the program's own English texts. They
// are the sources of the translation file that read differently in Russian, found as words in
// what is shown, and the English texts the program shows from outside that file, found as a
// whole text: the protocol and port names that are ours, the service's marker of a log upload,
// Qt's standard dialog buttons. The service's texts and the user's data are not the program's.
#pragma once

#include <QString>
#include <QStringList>

namespace screenstest {

// One line per English text found in `shown` (the texts a page shows): what and where.
QStringList englishLeftIn(const QStringList& shown);

}  // namespace screenstest

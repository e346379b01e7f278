// Opening a web link (the payment, account, gift and help pages, a link in a page's text) in
// the user's browser through the system's shell, as the program does on Windows. Not through
// Qt's desktop services: their opener may print the link, and the session token in it, on the
// program's output when it fails.
#pragma once

#include <QUrl>

// Asks the shell to "open" the link. False, and a warning that does not name the link (it may
// carry a token), when the shell refused it; an empty, invalid or relative link opens nothing.
bool openExternalLink(const QUrl& link);

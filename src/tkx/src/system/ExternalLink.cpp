/*
 * Checks that a link is absolute and hands it to the system's shell, reporting failure by its
 * result and a warning.
 */
#include "system/ExternalLink.h"

#include <QDebug>

#include <string>

#include "winshim/lasterror.h"
#include "winshim/shell.h"

bool openExternalLink(const QUrl& link) {
    if (link.isEmpty() || !link.isValid() || link.isRelative()) {
        qWarning() << "A link that is no absolute address was not opened";
        return false;
    }
    // Kept in a named variable because lpFile only borrows the pointer, which must stay valid
    // through the call.
    const std::wstring file = link.toString(QUrl::FullyEncoded).toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_DEFAULT;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return true;
    qWarning() << "The system could not open a link: error" << GetLastError();
    return false;
}

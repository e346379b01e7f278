// Pictures to and from the system's icon handles: the icon conversions of Qt's Windows
// extras (QtWin), for the icon handles of this layer.
#pragma once

#include <QPixmap>

#include "winshim/exeinfo.h"

namespace QtWin {

// The icon's picture at the size the handle was made for; a null pixmap for an invalid handle.
// The handle stays owned by the caller.
QPixmap fromHICON(HICON icon);
// A new icon handle holding the picture; the caller destroys it (DestroyIcon).
HICON toHICON(const QPixmap& pixmap);

}  // namespace QtWin

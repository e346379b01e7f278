/*
 * Converts icon handles to Qt pixmaps and back through plain 32-bit pixels, with a null pixmap or
 * null handle standing for failure or empty input.
 */
#include "winshim/qtwin.h"

#include <QImage>

#include "winshim/support/icons_qt.h"

namespace QtWin {

QPixmap fromHICON(HICON icon) {
    winshim::icons::IconImage image;
    if (!icon || !winshim::icons::iconImage(icon, image)) return QPixmap();
    const QImage picture = winshim::icons::toQImage(image);
    return picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
}

HICON toHICON(const QPixmap& pixmap) {
    if (pixmap.isNull()) return nullptr;
    // This format fixes each pixel as 0xAARRGGBB with colours not premultiplied by alpha, whatever
    // the pixmap used.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    // Rows are copied from the top down into one block without gaps, so the width alone locates a
    // pixel.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        pixels.insert(pixels.end(), row, row + image.width());
    }
    return winshim::icons::createIcon(image.width(), image.height(), pixels.data());
}

}  // namespace QtWin

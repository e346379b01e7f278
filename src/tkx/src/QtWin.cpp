/*
 * Converts icons to pixmaps and back through winshim's icon functions, with 32-bit ARGB pixels in
 * between. Input that cannot be used gives a null pixmap or a null handle.
 */
#include "QtWin.h"

#include <QImage>

namespace QtWin {

QPixmap fromHICON(HICON icon) {
    winshim::icons::IconImage image;
    if (!icon || !winshim::icons::iconImage(icon, image)) return QPixmap();
    QImage picture;
    // PNG data wins over raw pixels; if it does not decode, the result is a null pixmap, without a
    // try at argb.
    if (!image.png.empty()) {
        picture = QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
    } else if (!image.argb.empty()) {
        // This QImage constructor only borrows the buffer of the local `image`; copy() gives the
        // picture its own pixels.
        picture = QImage(reinterpret_cast<const uchar*>(image.argb.data()), image.width, image.height,
                         image.width * 4, QImage::Format_ARGB32)
                      .copy();
    }
    if (picture.isNull()) return QPixmap();
    if (image.targetWidth > 0 && image.targetHeight > 0 &&
        (picture.width() != image.targetWidth || picture.height() != image.targetHeight))
        picture = picture.scaled(image.targetWidth, image.targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(picture);
}

HICON toHICON(const QPixmap& pixmap) {
    if (pixmap.isNull()) return nullptr;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(image.width()) * std::size_t(image.height()));
    // Copying row by row leaves exactly width * height pixels, without any scan line padding.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        pixels.insert(pixels.end(), row, row + image.width());
    }
    return winshim::icons::createIcon(image.width(), image.height(), pixels.data());
}

}  // namespace QtWin

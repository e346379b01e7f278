/*
 * Turns an icon image into a QImage, from its PNG data if present and else from its ARGB pixels,
 * then scales it to the target size if one is set. Unusable data gives a null picture.
 */
#include "winshim/support/icons_qt.h"

namespace winshim::icons {

QImage toQImage(const IconImage& image) {
    QImage picture;
    if (!image.png.empty()) {
        picture = QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
    } else if (!image.argb.empty() && image.width > 0 && image.height > 0 &&
               image.argb.size() >= std::size_t(image.width) * std::size_t(image.height)) {
        // This QImage only borrows the pixel buffer; copy() gives the result its own, so it may
        // outlive `image`.
        picture = QImage(reinterpret_cast<const uchar*>(image.argb.data()), image.width, image.height, image.width * 4,
                         QImage::Format_ARGB32)
                      .copy();
    }
    if (picture.isNull()) return picture;
    if (image.targetWidth > 0 && image.targetHeight > 0 &&
        (picture.width() != image.targetWidth || picture.height() != image.targetHeight))
        picture =
            picture.scaled(image.targetWidth, image.targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture;
}

}  // namespace winshim::icons

/*
 * Turns a picture address into an image fitted to the requested size, with rounded corners and
 * transparent margins. A request runs through requestImage, which decodes the id, then load, which
 * reads the picture, then rounded, which paints it through a clip path. The three share no state,
 * as requests run on the engine's image threads and not on the GUI thread.
 */
#include "views/RoundedFlagProvider.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QUrl>

namespace {

// The picture an address leads to: a local file, or one of the resources.
QImage load(const QString& address, const QSize& requestedSize) {
    const QUrl url(address);
    QString path = url.isLocalFile() ? url.toLocalFile() : address;
    // QImageReader opens a resource by its ":/" path and not by its address, so "qrc:/a/b.svg"
    // becomes ":/a/b.svg".
    if (url.scheme() == QLatin1String("qrc")) path = QLatin1Char(':') + url.path();
    QImageReader reader(path);
    // A drawing is drawn at the size asked for, not scaled up from its own.
    if (requestedSize.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize own = reader.size();
        // The reader takes the scaled size literally, so the proportions are kept here: a 64 by 48
        // drawing asked for at 32 by 21 is read at 28 by 21.
        if (own.isValid()) reader.setScaledSize(own.scaled(requestedSize, Qt::KeepAspectRatio));
    }
    return reader.read();
}

}  // namespace

RoundedFlagProvider::RoundedFlagProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQuickImageProvider::ForceAsynchronousImageLoading) {}

void RoundedFlagProvider::addTo(QQmlEngine* engine) {
    if (engine && !engine->imageProvider(QLatin1String(kName)))
        engine->addImageProvider(QLatin1String(kName), new RoundedFlagProvider);
}

QImage RoundedFlagProvider::rounded(const QImage& picture, const QSize& size, double radius) {
    const QSize area = size.isValid() && !size.isEmpty() ? size : picture.size();
    QImage out(area, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // An unreadable picture ends here as a transparent image of the asked size, before a painter
    // is opened on it.
    if (picture.isNull() || area.isEmpty()) return out;
    const QSize fitted = picture.size().scaled(area, Qt::KeepAspectRatio);
    // Centres the picture: 28 pixels in a width of 32 leave 2 on each side. Dividing by 2.0 keeps
    // the half pixel of an odd remainder.
    const QRectF where((area.width() - fitted.width()) / 2.0, (area.height() - fitted.height()) / 2.0, fitted.width(),
                       fitted.height());
    QPainter painter(&out);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(where, radius, radius);
    painter.setClipPath(corners);
    painter.drawImage(where, picture);
    return out;
}

QImage RoundedFlagProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QImage picture = load(QUrl::fromPercentEncoding(id.toUtf8()), requestedSize);
    const QSize area = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : picture.size();
    // The radius follows the height of the whole area, not that of the fitted picture: 21 gives 4,
    // 42 gives 8.
    QImage out = rounded(picture, area, area.height() * 4.0 / 21.0);
    if (size) *size = out.size();
    return out;
}

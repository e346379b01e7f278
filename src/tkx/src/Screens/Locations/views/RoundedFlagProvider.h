// Serves the location rows' flags with their corners rounded, under
// "image://roundedFlag/<the flag's address, percent-encoded>": the picture (a cached flag's
// file, or the program's logo from the resources until it is there) fitted into the requested
// size and cut to a rectangle with corners rounded by 4/21 of its height (4 on a row's 32 by 21
// flag). A row is then one plain
// picture: no offscreen layer or drawing program of its own for each of hundreds of rows. The
// pictures are made on the engine's image threads; an address that does not lead to a picture
// gives an empty one.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

class QQmlEngine;

class RoundedFlagProvider : public QQuickImageProvider {
 public:
    static constexpr const char* kName = "roundedFlag";

    RoundedFlagProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Adds a provider to `engine` unless it has one (the engine owns it).
    static void addTo(QQmlEngine* engine);
    // `picture` fitted into `size` (its own size when empty) with its corners rounded by
    // `radius` pixels; transparent where the picture does not reach.
    static QImage rounded(const QImage& picture, const QSize& size, double radius);
};

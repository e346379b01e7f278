/*
 * Answers icon requests from a cache keyed by the whole id; a miss is parsed, extracted, scaled
 * and stored. The mutex is held throughout, so a slow extraction also delays requests for cached
 * icons.
 */
#include "ApplicationIconProvider.h"

#include <QStringList>

#include "system/SystemInfo.h"

ApplicationIconProvider::ApplicationIconProvider(Extractor extractor)
    : QQuickImageProvider(QQuickImageProvider::Pixmap),
      extract(extractor ? std::move(extractor) : Extractor(&exeIcon)),
      cache(kCacheSize) {}

ApplicationIconProvider::~ApplicationIconProvider() = default;

std::pair<QString, int> ApplicationIconProvider::parseId(const QString& id) {
    const QStringList parts = id.split(QLatin1Char(','), Qt::KeepEmptyParts);
    const QString file = parts.isEmpty() ? QString() : parts.at(0);
    bool ok = false;
    const int index = parts.size() > 1 ? parts.at(1).toInt(&ok) : 0;
    return {file, ok ? index : 0};
}

QPixmap ApplicationIconProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first request of an id decides its size for every later one.
    if (QPixmap* cached = cache.object(id)) {
        if (size) *size = cached->size();
        return *cached;
    }
    const auto [file, index] = parseId(id);
    QPixmap pixmap = extract(file, index);
    // A default QSize is invalid and keeps the extracted size. A 32x32 icon requested at 64x48
    // becomes 48x48.
    if (requestedSize.isValid() && !pixmap.isNull())
        pixmap = pixmap.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size) *size = pixmap.size();
    // The cache owns the heap copy. A cost of 1 makes kCacheSize a number of icons; null pixmaps
    // are stored too.
    cache.insert(id, new QPixmap(pixmap), 1);
    return pixmap;
}

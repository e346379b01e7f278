// Serves the icons of executables to QML under "image://apps-icons/<file>,<index>": extracted
// once per id and kept in a cache of the 500 most recently used. Any thread may ask; one
// request runs at a time.
#pragma once

#include <QCache>
#include <QPixmap>
#include <QQuickImageProvider>
#include <QString>
#include <functional>
#include <mutex>

class ApplicationIconProvider : public QQuickImageProvider {
 public:
    static constexpr int kCacheSize = 500;
    // How an icon is made: file and index to a picture (the system's icon for anything unusable).
    using Extractor = std::function<QPixmap(const QString& file, int index)>;

    // The program's extractor unless one is given.
    explicit ApplicationIconProvider(Extractor extractor = {});
    ~ApplicationIconProvider() override;

    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The id's file and index: the text before the first comma, and the number after it (0 when
    // there is none or it is not a number).
    static std::pair<QString, int> parseId(const QString& id);

 private:
    Extractor extract;
    std::mutex mutex;
    QCache<QString, QPixmap> cache;
};

// Country flags for the pages: keeps a folder of flag pictures, downloads those the account's
// configuration names and the folder lacks (each on a thread of its own, retried), and hands
// QML one ImageHandle per location code whose url is the cached file, or the logo until then.
// start, reset, image and the signal belong to the GUI thread; the configuration may arrive on
// any thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/request.h"
#include "rx/rx.h"

class ITKXRepository;
class ImageHandle;

class FlagsProvider : public QObject {
    Q_OBJECT
 public:
    // One download: emits the body once, or fails.
    using FetchFunction =
        std::function<rx::observable<std::string>(const std::string& url, const requests::Headers& headers)>;
    static constexpr const char* kLogoUrl = "qrc:/Resources/logo.svg";
    // Attempts per download, the first one included.
    static constexpr std::size_t kAttempts = 10000;

    FlagsProvider(std::shared_ptr<ITKXRepository> repository, rx::coordination mainThread, FetchFunction fetch,
                  QString cacheFolder, std::chrono::seconds retryDelay, QObject* parent = nullptr);
    ~FlagsProvider() override;

    // Makes the cache folder and follows the account's configuration.
    void start();
    // Stops following it and every download, forgets the handles; the cached files stay.
    void reset();
    // The handle of location code `id`, made on the first call for it.
    Q_INVOKABLE ImageHandle* image(const QString& id);

    // The cache file name of a flag address: the last segment of its path. Empty (refused) when
    // that is empty, "." or "..", or holds a separator or a control character, so an address
    // never names a file outside the cache folder.
    static QString flagFileName(const std::string& flagpath);

 signals:
    // A downloaded flag was written: `flagUrl` is its local path.
    void flagLocalUrlReady(const QString& code, const QString& flagUrl);

 private:
    struct Shared;
    struct Impl;
    void startDownload(const std::string& flagpath, const QString& localPath, const QString& code, const QString& name);
    void saveFlag(const std::string& body, const QString& localPath, const QString& code, const QString& name);
    std::unique_ptr<Impl> d;
};

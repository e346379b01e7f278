#include "FlagsProvider.h"

#include <spdlog/spdlog.h>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QQmlEngine>
#include <QUrl>
#include <mutex>
#include <set>

#include "ImageHandle.h"
#include "common/dropped_error.h"
#include "common/mask_host_names.h"
#include "repository/ITKXRepository.h"

namespace {
const QStringList kCachedNameFilters{"*.png", "*.jpg", "*.bmp"};
const char* const kAcceptedScheme = "https://";
}  // namespace

// What the configuration handler uses, which may run on the repository's thread: set at
// construction and read-only after, but for the thread-safe composite and the guarded set.
struct FlagsProvider::Shared {
    Shared(QString cacheFolder, FetchFunction fetch, std::chrono::seconds retryDelay, rx::coordination mainThread)
        : cacheFolder(std::move(cacheFolder)),
          fetch(std::move(fetch)),
          retryDelay(retryDelay),
          mainThread(std::move(mainThread)) {}

    QString cacheFolder;
    FetchFunction fetch;
    std::chrono::seconds retryDelay;
    rx::coordination mainThread;
    rx::composite_subscription subscriptions;  // the configuration and every running download
    std::mutex mutex;
    std::set<QString> inFlight;  // names whose download runs; guarded by mutex

    bool claim(const QString& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return inFlight.insert(name).second;
    }
    void release(const QString& name) {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight.erase(name);
    }
};

struct FlagsProvider::Impl {
    Impl(std::shared_ptr<ITKXRepository> repository, std::shared_ptr<Shared> shared)
        : repository(std::move(repository)), shared(std::move(shared)) {}

    std::shared_ptr<ITKXRepository> repository;
    std::shared_ptr<Shared> shared;
    QHash<QString, ImageHandle*> handles;  // GUI thread only
};

FlagsProvider::FlagsProvider(std::shared_ptr<ITKXRepository> repository, rx::coordination mainThread,
                             FetchFunction fetch, QString cacheFolder, std::chrono::seconds retryDelay, QObject* parent)
    : QObject(parent),
      d(std::make_unique<Impl>(std::move(repository), std::make_shared<Shared>(std::move(cacheFolder), std::move(fetch),
                                                                               retryDelay, std::move(mainThread)))) {}

FlagsProvider::~FlagsProvider() {
    // Ended for good: a download that a configuration handler on another thread starts after
    // this point ends at once instead of reaching a provider that is gone.
    d->shared->subscriptions.unsubscribe();
    d.reset();
}

QString FlagsProvider::flagFileName(const std::string& flagpath) {
    const QUrl url(QString::fromStdString(flagpath), QUrl::StrictMode);
    if (!url.isValid()) return QString();
    // The segment as sent, then decoded, so "%2F" or "%5C" cannot hide a separator.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1).toUtf8());
    if (name.isEmpty() || name == "." || name == "..") return QString();
    for (const QChar c : name)
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control) return QString();
    return name;
}

void FlagsProvider::start() {
    QDir().mkpath(d->shared->cacheFolder);
    // Runs where the repository publishes: it reads the shared part and starts downloads, whose
    // results come to this object on the GUI thread.
    d->shared->subscriptions.add(d->repository->configUpdates().subscribe(
        [this, shared = d->shared](const std::optional<Config>& config) {
            if (!config) return;
            const QStringList listed = QDir(shared->cacheFolder).entryList(kCachedNameFilters, QDir::Files);
            const std::set<QString> cached(listed.begin(), listed.end());
            for (const ServerLocation& location : config->locations) {
                const QString name = flagFileName(location.flagpath);
                if (name.isEmpty()) {
                    if (!location.flagpath.empty())
                        spdlog::warn("[flags] refused flag address {}", maskHostNames(location.flagpath));
                    continue;
                }
                if (cached.count(name) || location.flagpath.rfind(kAcceptedScheme, 0) != 0) continue;
                if (!shared->claim(name)) continue;
                startDownload(location.flagpath, QString("%1/%2").arg(shared->cacheFolder, name),
                              QString::fromStdString(location.code), name);
            }
        },
        dropError("FlagsProvider: the locations")));
}

void FlagsProvider::startDownload(const std::string& flagpath, const QString& localPath, const QString& code,
                                  const QString& name) {
    const std::shared_ptr<Shared>& shared = d->shared;
    const FetchFunction fetch = shared->fetch;
    const std::chrono::seconds delay = shared->retryDelay;
    // Each attempt calls the fetch function anew; a failed one logs, waits on this download's own
    // thread, then fails again, so retry makes the next attempt only after the wait.
    auto attempt = rx::observable<>::defer([fetch, flagpath] {
                       return fetch(flagpath, requests::Headers());
                   }).on_error_resume_next([delay](rx::error_ptr error) {
        spdlog::warn("[flags] failed, retrying in {}s: {}", delay.count(), maskHostNames(rx::what(error)));
        return rx::observable<>::timer(delay).flat_map(
            [error](long) { return rx::observable<>::error<std::string>(error); });
    });
    shared->subscriptions.add(
        attempt.retry(kAttempts)
            .take(1)
            .subscribe_on(rx::serialize_new_thread())
            .observe_on(shared->mainThread)
            .subscribe(
                [this, localPath, code, name](const std::string& body) { saveFlag(body, localPath, code, name); },
                [shared, name](rx::error_ptr error) {
                    shared->release(name);
                    spdlog::warn("[flags] retry stopped: {}", maskHostNames(rx::what(error)));
                }));
}

void FlagsProvider::saveFlag(const std::string& body, const QString& localPath, const QString& code,
                             const QString& name) {
    const QImage image = QImage::fromData(QByteArray::fromStdString(body));
    d->shared->release(name);
    // A handle must only ever point at a file that is there.
    if (image.isNull() || !image.save(localPath)) {
        spdlog::error("[flags] Cannot save flag file {}", localPath.toStdString());
        return;
    }
    emit flagLocalUrlReady(code, localPath);
}

ImageHandle* FlagsProvider::image(const QString& id) {
    if (ImageHandle* known = d->handles.value(id)) return known;
    auto* handle = new ImageHandle(this);
    QQmlEngine::setObjectOwnership(handle, QQmlEngine::CppOwnership);
    handle->setUrl(kLogoUrl);
    // Without a readable cached configuration the handle keeps the logo; nothing reaches QML.
    try {
        const Config config = d->repository->cachedConfig().as_blocking().first();
        for (const ServerLocation& location : config.locations) {
            if (QString::fromStdString(location.code) != id) continue;
            const QString name = flagFileName(location.flagpath);
            const QString path = QString("%1/%2").arg(d->shared->cacheFolder, name);
            if (!name.isEmpty() && QFileInfo::exists(path)) handle->setUrl(QUrl::fromLocalFile(path).toString());
            break;
        }
    } catch (const std::exception& e) {
        spdlog::warn("[flags] no cached configuration for the flag of {}: {}", id.toStdString(), e.what());
    } catch (...) {
        spdlog::warn("[flags] no cached configuration for the flag of {}", id.toStdString());
    }
    connect(this, &FlagsProvider::flagLocalUrlReady, handle, [handle, id](const QString& code, const QString& path) {
        if (code == id) handle->setUrl(QUrl::fromLocalFile(path).toString());
    });
    d->handles.insert(id, handle);
    return handle;
}

void FlagsProvider::reset() {
    d->shared->subscriptions.clear();
    for (ImageHandle* handle : d->handles) handle->deleteLater();
    d->handles.clear();
    std::lock_guard<std::mutex> lock(d->shared->mutex);
    d->shared->inFlight.clear();
}

/*
 * Runs at most one fetch at a time, with current_ marking it as running. A success stores the
 * stamp, which makes later checks for the same stamp do nothing; a failure arms a single-shot
 * timer that calls download() again. The object must be owned by a shared_ptr, since download()
 * and failed() call shared_from_this().
 */
#include "repository/CountryListDownload.h"

#include "common/mask_host_names.h"
#include "repository/LogoutException.h"

#include <spdlog/spdlog.h>

CountryListDownload::CountryListDownload(std::string endpoint, Hooks hooks, std::chrono::milliseconds retryInterval,
                                         rx::coordination mainThread)
    : endpoint_(std::move(endpoint)), hooks_(std::move(hooks)), mainThread_(std::move(mainThread)) {
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(int(retryInterval.count()));
    current_.unsubscribe();  // not running until the first download
}

CountryListDownload::~CountryListDownload() { stop(); }

// A pending retry does not count as active, so a check may start at once, and download() drops the
// retry. While a fetch runs, another stamp has to wait for a later check.
void CountryListDownload::check(bool allowed, std::uint64_t stamp) {
    if (allowed && hooks_.storedStamp() != stamp && !active()) download(stamp);
}

void CountryListDownload::download(std::uint64_t stamp) {
    retryTimer_.stop();
    // Every failure makes a new connection; without this, one timeout would also start downloads
    // for older stamps.
    QObject::disconnect(retryConnection_);
    // Keeps the outcome of a replaced fetch from storing its old stamp.
    current_.unsubscribe();
    std::weak_ptr<CountryListDownload> weak = shared_from_this();
    // The fetch makes its request on a worker thread of its own; the outcome comes back here.
    current_ = hooks_.fetch()
                   .observe_on(mainThread_)
                   .subscribe(
                       [weak, stamp](const GeoResponse&) {
                           if (auto self = weak.lock()) self->succeeded(stamp);
                       },
                       [weak, stamp](rx::error_ptr e) {
                           if (auto self = weak.lock()) self->failed(e, stamp);
                       });
}

void CountryListDownload::stop() {
    retryTimer_.stop();
    QObject::disconnect(retryConnection_);
    current_.unsubscribe();
}

void CountryListDownload::succeeded(std::uint64_t stamp) {
    // Stored before the hook runs, so the hook already sees the new stamp.
    hooks_.storeStamp(stamp);
    spdlog::info("[tkx.geo] /{} ok, ts={}", endpoint_, stamp);
    if (hooks_.downloaded) hooks_.downloaded();
}

void CountryListDownload::failed(rx::error_ptr error, std::uint64_t stamp) {
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        return;  // the application signs out; nothing to retry
    } catch (...) {
    }
    spdlog::warn("[tkx.geo] /{} failed: {}, retry in 10m", endpoint_, maskHostNames(rx::what(error)));
    std::weak_ptr<CountryListDownload> weak = shared_from_this();
    // The retry asks for the stamp that failed.
    retryConnection_ = QObject::connect(&retryTimer_, &QTimer::timeout, [weak, stamp] {
        if (auto self = weak.lock()) self->download(stamp);
    });
    retryTimer_.start();
}

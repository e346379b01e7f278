/*
 * Runs the repository's background work: a one-shot and a repeating refresh timer, two
 * country-list downloads and the reaction to a new domain. start() wires them together. A refresh
 * then fetches and publishes a Config, which comes back through the remote-config handler and may
 * set off a download. Refreshes and domain reactions are collected in one subscription set shared
 * with the owner, so either side can end them. Callbacks that may outlive this object hold it
 * weakly or capture only what they need.
 */
#include "repository/TKXRepositoryImpl.h"
#include "common/dropped_error.h"

#include "settings/ISettingsRepository.h"
#include "web/CacheDataSource.h"
#include "web/WebDataSource.h"
#include "web/WebExecuter.h"

#include <QCoreApplication>
#include <QtGlobal>

// The parameters are moved into the first two members, so the later initialisers must use the
// members webExecuter and settings.
TKXRepositoryImpl::TKXRepositoryImpl(std::shared_ptr<WebExecuter> executer,
                                     std::shared_ptr<ISettingsRepository> settingsRepository,
                                     LogoutRethrower rethrowLogout, RepositoryTimings timings,
                                     rx::composite_subscription subscriptions)
    : webExecuter(std::move(executer)),
      settings(std::move(settingsRepository)),
      requests(std::make_shared<RepositoryRequests>(webExecuter, settings, std::make_shared<WebDataSource>(webExecuter),
                                                    std::make_shared<CacheDataSource>())),
      rethrowLogout_(std::move(rethrowLogout)),
      timings_(timings),
      subscriptions_(std::move(subscriptions)) {}

TKXRepositoryImpl::~TKXRepositoryImpl() { halt(); }

void TKXRepositoryImpl::start() {
    // Weak because the downloads and the request builders are owned by this object: a strong
    // pointer in their callbacks would form a cycle and keep it alive for good.
    std::weak_ptr<TKXRepositoryImpl> weak = shared_from_this();
    refreshTimer_.setSingleShot(true);
    // A bare this is enough here, since the timers are members and their connections end with
    // them.
    QObject::connect(&refreshTimer_, &QTimer::timeout, [this] { scheduledRefresh(); });
    QObject::connect(&periodicTimer_, &QTimer::timeout, [this] { periodicRefresh(); });
    // With the default of 3600000 ms the timer fires hourly, the first time one hour after
    // startPeriodicRefresh.
    periodicTimer_.setInterval(int(timings_.periodicRefresh.count()));

    auto s = settings;
    auto r = requests;
    auto downloaded = [weak] {
        if (auto self = weak.lock()) self->geoUpdatedSubject.get_subscriber().on_next(1);
    };
    // The hooks are positional: read the stored time stamp, store a new one, fetch the list,
    // report success. Swapping the ru and cn time stamps would compile but mix up the two lists.
    ruDownload_ = std::make_shared<CountryListDownload>(
        "geo/ru",
        CountryListDownload::Hooks{[s] { return s->downloadedGeoRuTs(); },
                                   [s](std::uint64_t ts) { s->setDownloadedGeoRuTs(ts); },
                                   [r] { return r->geo("geo/ru", RequestMode::RemoteAndStore); }, downloaded},
        timings_.countryListRetry, webExecuter->mainThread());
    cnDownload_ = std::make_shared<CountryListDownload>(
        "geo/cn",
        CountryListDownload::Hooks{[s] { return s->downloadedGeoCnTs(); },
                                   [s](std::uint64_t ts) { s->setDownloadedGeoCnTs(ts); },
                                   [r] { return r->geo("geo/cn", RequestMode::RemoteAndStore); }, downloaded},
        timings_.countryListRetry, webExecuter->mainThread());
    // Called on the GUI thread by the publishing step.
    requests->setRemoteConfigHandler([weak](const Config& c) {
        if (auto self = weak.lock()) self->checkCountryLists(c);
    });

    if (!webExecuter) return;
    // A new API domain changes the flag addresses: rebuild the cached Config with it.
    subscriptions_.add(webExecuter->domainUpdates().subscribe(
        [r](const std::string& domain) {
            if (domain.empty()) return;
            // The result is ignored on purpose: config() publishes the rebuilt Config to the
            // update stream itself.
            r->config(RequestMode::LocalOnly)
                .subscribe([](const Config&) {}, dropError("TKXRepository: the configuration for a new domain"));
        },
        dropError("TKXRepository: the domain updates")));
}

void TKXRepositoryImpl::halt() {
    // The downloads are empty until start() has run, and the destructor may come before that.
    if (ruDownload_) ruDownload_->stop();
    if (cnDownload_) cnDownload_->stop();
    periodicTimer_.stop();
    refreshTimer_.stop();
}

void TKXRepositoryImpl::stop() {
    halt();
    // Running refreshes are ended before the streams are emptied, so they do not fill them again.
    // clear() leaves the set usable, so refreshes can be added after a later start of the timers.
    subscriptions_.clear();
    requests->resetUpdates();
}

void TKXRepositoryImpl::startPeriodicRefresh() { periodicTimer_.start(); }

void TKXRepositoryImpl::postToGuiThread(std::function<void(TKXRepositoryImpl&)> f) {
    QObject* context = QCoreApplication::instance();
    // Without an application object there is no GUI event loop to run on, so the call is dropped.
    if (!context) return;
    std::weak_ptr<TKXRepositoryImpl> weak = shared_from_this();
    QTimer::singleShot(0, context, [weak, f] {
        if (auto self = weak.lock()) f(*self);
    });
}

void TKXRepositoryImpl::scheduleRefresh(int msec) {
    // A Qt timer may only be started and stopped on its own thread, hence the detour. Starting it
    // again replaces the pending wait: 5000 and then 2000 before it fires gives one refresh, 2000
    // ms after the second call.
    postToGuiThread([msec](TKXRepositoryImpl& self) { self.refreshTimer_.start(msec); });
}

void TKXRepositoryImpl::cancelScheduledRefresh() {
    postToGuiThread([](TKXRepositoryImpl& self) { self.refreshTimer_.stop(); });
}

// In the background, a while after a connection came up: its requests go one after another on
// the refresh's one thread, over the connection the first of them made or found kept.
void TKXRepositoryImpl::scheduledRefresh() {
    subscriptions_.add(requests->refreshData(RequestMode::RemoteAndStore, RepositoryRequests::Dispatch::InLine)
                           .subscribe_on(rx::serialize_new_thread())
                           .subscribe([](bool) {},
                                      [rethrow = rethrowLogout_](rx::error_ptr e) {
                                          // The funnel is captured by copy because this object may
                                          // be gone when the error arrives. There is no observe_on
                                          // here, so it can be called on the refresh's thread.
                                          rethrow(e, [](std::exception&) { qWarning("periodic work: failed"); });
                                      }));
}

void TKXRepositoryImpl::periodicRefresh() {
    // Unlike the scheduled refresh, this one uses the parallel dispatch and reports its outcome on
    // the main thread.
    subscriptions_.add(requests->refreshData(RequestMode::RemoteAndStore)
                           .subscribe_on(rx::serialize_new_thread())
                           .observe_on(webExecuter->mainThread())
                           .subscribe([](bool) {},
                                      [rethrow = rethrowLogout_](rx::error_ptr e) {
                                          rethrow(e, [](std::exception&) { qDebug("periodic work: failed"); });
                                      }));
    // refreshData looks for a domain only when none is ready, so this separate discovery renews a
    // known one each period. Its failure is dropped and does not affect the refresh.
    if (webExecuter)
        subscriptions_.add(
            webExecuter->discoverDomain()
                .subscribe_on(rx::serialize_new_thread())
                .subscribe([](const std::string&) {}, dropError("TKXRepository: the periodic domain discovery")));
}

void TKXRepositoryImpl::checkCountryLists(const Config& config) {
    // Each list is checked on its own with its permission flag and update time from the Config, so
    // one may be downloaded without the other.
    ruDownload_->check(config.split_ru_allowed, config.split_ru_updated_at);
    cnDownload_->check(config.split_cn_allowed, config.split_cn_updated_at);
}

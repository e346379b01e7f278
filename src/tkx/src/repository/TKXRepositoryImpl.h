// The GUI-thread side of the account repository: the refresh timers, the country-list
// downloads, the reaction to a new API domain and the shut-down. The request builders and
// the update streams live in RepositoryRequests, which worker threads may keep alive.
#pragma once

#include <memory>

#include <QTimer>

#include "repository/CountryListDownload.h"
#include "repository/RepositoryRequests.h"
#include "repository/TKXRepository.h"

class TKXRepositoryImpl : public std::enable_shared_from_this<TKXRepositoryImpl> {
 public:
    TKXRepositoryImpl(std::shared_ptr<WebExecuter> webExecuter, std::shared_ptr<ISettingsRepository> settings,
                      LogoutRethrower rethrowLogout, RepositoryTimings timings,
                      rx::composite_subscription subscriptions);
    ~TKXRepositoryImpl();

    // Wires the timers, the downloads and the domain reaction (needs shared ownership).
    void start();
    // Stops the timers and downloads and ends the periodic work; the update streams go back
    // to their empty value.
    void stop();
    // Stops timers and downloads only, before the repository goes away.
    void halt();

    void startPeriodicRefresh();
    void scheduleRefresh(int msec);
    void cancelScheduledRefresh();
    void checkCountryLists(const Config& config);

    std::shared_ptr<WebExecuter> webExecuter;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<RepositoryRequests> requests;
    // Emits after each successful country-list download. Not subject<bool>: the library's
    // subjects keep values in a std::vector, whose bool form hands out no references.
    rx::subjects::subject<int> geoUpdatedSubject;

 private:
    void scheduledRefresh();
    void periodicRefresh();
    // Runs `f` with this object on the GUI thread, later, unless it is gone by then.
    void postToGuiThread(std::function<void(TKXRepositoryImpl&)> f);

    LogoutRethrower rethrowLogout_;
    RepositoryTimings timings_;
    rx::composite_subscription subscriptions_;
    QTimer refreshTimer_;
    QTimer periodicTimer_;
    std::shared_ptr<CountryListDownload> ruDownload_;
    std::shared_ptr<CountryListDownload> cnDownload_;
};

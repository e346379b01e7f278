/*
 * Follows the configuration and hands the view its groups, then has the current location marked. A
 * choice goes the other way: the cached configuration is read on the worker, and back on the main
 * thread the code is saved if it is still listed, after which the view is told.
 */
#include "presenters/LocationsPresenter.h"
#include "common/dropped_error.h"

#include <spdlog/spdlog.h>

LocationsPresenter::LocationsPresenter(ILocationsView* view, std::shared_ptr<ITKXRepository> repository,
                                       std::shared_ptr<ISettingsRepository> settings, rx::coordination mainThread,
                                       rx::coordination worker)
    : view(view),
      repository(std::move(repository)),
      settings(std::move(settings)),
      mainThread(std::move(mainThread)),
      worker(std::move(worker)) {}

// The callbacks hold this object's bare pointer, so the subscriptions end with it.
LocationsPresenter::~LocationsPresenter() { subscriptions.unsubscribe(); }

void LocationsPresenter::initialize() {
    subscriptions.add(repository->configUpdates()
                          .observe_on(mainThread)
                          .subscribe([this](const std::optional<Config>& config) { showLocations(config); },
                                     dropError("LocationsPresenter: the configuration")));
}

LocationGroups LocationsPresenter::group(const std::vector<ServerLocation>& locations) {
    LocationGroups g;
    std::size_t i = 0;
    // Only the unbroken run at the head counts as first. For plain A, non-recommended B, plain C
    // and allow-list D, first is A, nonRecommended is B, second is C and wlCirc is D; without D, C
    // joins first.
    for (; i < locations.size() && !locations[i].wl && !locations[i].nonrecommended; ++i)
        g.first.push_back(locations[i]);
    for (; i < locations.size(); ++i) {
        // The wl flag is tested first, so a location with both flags goes to wlCirc.
        const ServerLocation& l = locations[i];
        (l.wl ? g.wlCirc : l.nonrecommended ? g.nonRecommended : g.second).push_back(l);
    }
    // Without circumvention locations there is no need for a separate main section.
    if (g.wlCirc.empty()) {
        g.first.insert(g.first.end(), g.second.begin(), g.second.end());
        g.second.clear();
    }
    return g;
}

void LocationsPresenter::showLocations(const std::optional<Config>& config) {
    if (!config) return;
    const LocationGroups g = group(config->locations);
    view->setFirstRecommendedLocations(g.first);
    view->setSecondRecommendedLocations(g.second);
    view->setNonRecommendedLocations(g.nonRecommended);
    view->setWlCircLocations(g.wlCirc);
    view->setAllLocations(config->locations);
    // Comes last, because the mark is set on rows that the calls above put in.
    view->markCurrentLocation(settings->currentLocationCode());
}

void LocationsPresenter::selectLocation(const std::string& code) {
    // The code is captured by value, since the read ends after this call may have returned.
    subscriptions.add(
        repository->cachedConfig()
            .subscribe_on(worker)
            .observe_on(mainThread)
            .subscribe([this, code](const Config& config) { saveLocation(config, code); },
                       [](rx::error_ptr error) { spdlog::warn("[locations] error occured: {}", rx::what(error)); }));
}

void LocationsPresenter::saveLocation(const Config& config, const std::string& code) {
    for (const ServerLocation& location : config.locations) {
        if (location.code != code) continue;
        // Both settings are written before the view is told, so whoever hears of the choice finds
        // it saved.
        settings->setCurrentLocationCode(location.code);
        settings->setCurrentLocationChosen(true);
        view->locationSelected();
        return;
    }
    // A code the configuration no longer lists (it changed since the page was filled): saving
    // some other location instead would connect where the user did not choose.
    spdlog::warn("[locations] cannot find a location with the code = {}", code);
}

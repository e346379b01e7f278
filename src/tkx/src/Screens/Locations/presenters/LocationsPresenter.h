// The locations page's logic: splits the configuration's locations into the page's groups and
// saves the user's choice as the current location.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "presenters/ILocationsView.h"
#include "repository/ITKXRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"

// The page's groups, each in the order of the configuration's list.
struct LocationGroups {
    std::vector<ServerLocation> first;   // the recommended ones at the head of the list
    std::vector<ServerLocation> second;  // the other main locations
    std::vector<ServerLocation> nonRecommended;
    std::vector<ServerLocation> wlCirc;  // for getting round allow-lists
};

class LocationsPresenter {
 public:
    // `worker`: where the cached configuration is read when a location is chosen.
    LocationsPresenter(ILocationsView* view, std::shared_ptr<ITKXRepository> repository,
                       std::shared_ptr<ISettingsRepository> settings, rx::coordination mainThread,
                       rx::coordination worker = rx::serialize_new_thread());
    ~LocationsPresenter();
    LocationsPresenter(const LocationsPresenter&) = delete;
    LocationsPresenter& operator=(const LocationsPresenter&) = delete;

    // Follows the configuration: every one fills the groups anew.
    void initialize();
    // Saves `code` as the current location, if the configuration lists it.
    void selectLocation(const std::string& code);

    static LocationGroups group(const std::vector<ServerLocation>& locations);

 private:
    void showLocations(const std::optional<Config>& config);
    void saveLocation(const Config& config, const std::string& code);

    ILocationsView* view;
    std::shared_ptr<ITKXRepository> repository;
    std::shared_ptr<ISettingsRepository> settings;
    rx::composite_subscription subscriptions;
    rx::coordination mainThread;
    rx::coordination worker;
};

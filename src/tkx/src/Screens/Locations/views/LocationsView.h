// The locations page's QML object (LocationsView, id locationsView): publishes the page's lists
// to QML and turns a checked row into the choice of that location.
#pragma once

#include <memory>

#include "RootContextProperties.h"
#include "ScreensView.h"
#include "models/LocationFilterModel.h"
#include "models/LocationModel.h"
#include "presenters/ILocationsView.h"
#include "presenters/LocationsPresenter.h"

class LocationsView : public ScreensView, public ILocationsView {
    Q_OBJECT
 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit LocationsView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit LocationsView(ScreensContext& context, QObject* parent = nullptr);
    ~LocationsView() override;

    // Publishes the lists to the page (and the rows' flag pictures, RoundedFlagProvider, to its
    // engine) and starts following the configuration.
    Q_INVOKABLE void initialize();

    void markCurrentLocation(const std::string& code) override;
    void setFirstRecommendedLocations(const std::vector<ServerLocation>& locations) override;
    void setSecondRecommendedLocations(const std::vector<ServerLocation>& locations) override;
    void setNonRecommendedLocations(const std::vector<ServerLocation>& locations) override;
    void setAllLocations(const std::vector<ServerLocation>& locations) override;
    void setWlCircLocations(const std::vector<ServerLocation>& locations) override;

    LocationModel* firstRecommendedModel() { return firstRecommLocationModel; }
    LocationModel* secondRecommendedModel() { return secondRecommLocationModel; }
    LocationModel* nonRecommendedModel() { return nonRecommLocationModel; }
    LocationModel* allLocationsModel() { return allLocationModel; }
    LocationModel* wlCircModel() { return wlCircLocationModel; }
    LocationFilterModel* filterModel() { return locationFilterModel; }

 signals:
    // The interface's locationSelected: a location was chosen and saved (QML goes back).
    void locationSelected();

 protected:
    void attach(ScreensContext& context) override;

 private:
    void fillModel(LocationModel* model, const std::vector<ServerLocation>& locations);
    void onModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);

    std::shared_ptr<ISettingsRepository> settings;
    LocationModel* firstRecommLocationModel;
    LocationModel* secondRecommLocationModel;
    LocationModel* nonRecommLocationModel;
    LocationModel* allLocationModel;
    LocationModel* wlCircLocationModel;
    LocationFilterModel* locationFilterModel;
    RootContextProperties published;
    std::unique_ptr<LocationsPresenter> presenter;
};

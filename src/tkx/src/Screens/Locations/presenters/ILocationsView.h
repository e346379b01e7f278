// What the locations page's presenter calls on its view.
#pragma once

#include <string>
#include <vector>

#include "records/Config.h"

class ILocationsView {
 public:
    virtual ~ILocationsView() = default;
    // A location was chosen and saved.
    virtual void locationSelected() = 0;
    // Checks the row of the current location (or the first row shown when none has the code).
    virtual void markCurrentLocation(const std::string& code) = 0;
    virtual void setFirstRecommendedLocations(const std::vector<ServerLocation>& locations) = 0;
    virtual void setSecondRecommendedLocations(const std::vector<ServerLocation>& locations) = 0;
    virtual void setNonRecommendedLocations(const std::vector<ServerLocation>& locations) = 0;
    virtual void setAllLocations(const std::vector<ServerLocation>& locations) = 0;
    virtual void setWlCircLocations(const std::vector<ServerLocation>& locations) = 0;
};

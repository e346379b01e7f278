// The split-tunnel lists' rows from the registry scan of installed applications and from the
// executables themselves (names from their version resources).
#pragma once

#include <memory>

#include "presenters/IGetInstalledApplicationsList.h"
#include "settings/ISettingsRepository.h"

class GetInstalledApplicationsList : public IGetInstalledApplicationsList {
 public:
    explicit GetInstalledApplicationsList(std::shared_ptr<ISettingsRepository> settings);

    rx::observable<std::vector<AppListEntry>> installedApplications(std::vector<std::string> selected,
                                                                    std::vector<std::string> userAdded) override;
    rx::observable<AppListEntry> newUserApplication(std::string path, std::vector<std::string> selected,
                                                    std::vector<std::string> userAdded) override;

 private:
    std::shared_ptr<ISettingsRepository> settings;
};

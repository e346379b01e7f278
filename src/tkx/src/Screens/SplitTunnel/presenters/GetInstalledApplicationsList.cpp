/*
 * Builds list rows by joining what the system reports about applications with the paths the user
 * checked or added. Both operations are deferred: they copy their arguments and do the work anew
 * at each subscription. Neither writes anything, so storing a new row's path is left to the
 * subscriber.
 */
#include "presenters/GetInstalledApplicationsList.h"

#include <QSet>
#include <algorithm>
#include <stdexcept>

#include "models/ApplicationsModel.h"
#include "system/SystemInfo.h"
#include "vpn/InstalledApplications.h"

GetInstalledApplicationsList::GetInstalledApplicationsList(std::shared_ptr<ISettingsRepository> settings)
    : settings(std::move(settings)) {}

rx::observable<std::vector<AppListEntry>> GetInstalledApplicationsList::installedApplications(
    std::vector<std::string> selected, std::vector<std::string> userAdded) {
    return rx::observable<>::defer([selected = std::move(selected), userAdded = std::move(userAdded)] {
        // The lookup below is an exact, case-sensitive match on app.path, so the stored paths are
        // first brought to the clean form the model uses.
        QSet<QString> checked;
        for (const std::string& path : selected)
            checked.insert(ApplicationsModel::cleanPath(QString::fromStdString(path)));
        std::vector<AppListEntry> rows;
        for (const Application& app : installedApplicationsForSplitTunnel())
            rows.push_back({app.name, app.path, app.icon, app.iconIndex, checked.contains(app.path), false});
        // Added executables follow the scanned rows in their stored order and carry the userAdded
        // flag, which the sort and the page rely on.
        for (const std::string& path : userAdded) {
            const Application app = applicationFromPath(QString::fromStdString(path));
            rows.push_back({app.name, app.path, app.icon, app.iconIndex, checked.contains(app.path), true});
        }
        return rx::observable<>::just(std::move(rows));
    });
}

rx::observable<AppListEntry> GetInstalledApplicationsList::newUserApplication(std::string path,
                                                                              std::vector<std::string>,
                                                                              std::vector<std::string> userAdded) {
    return rx::observable<>::defer([path = std::move(path), userAdded = std::move(userAdded)] {
        // Compared as exact text, so the caller passes the path in the same clean form as the
        // stored ones. The two returns have different observable types; as_dynamic() gives the
        // lambda a single one.
        if (std::find(userAdded.begin(), userAdded.end(), path) != userAdded.end())
            return rx::observable<>::error<AppListEntry>(std::runtime_error("Already exists")).as_dynamic();
        const Application app = applicationFromPath(QString::fromStdString(path));
        return rx::observable<>::just(AppListEntry{app.name, app.path, app.icon, app.iconIndex, false, true})
            .as_dynamic();
    });
}

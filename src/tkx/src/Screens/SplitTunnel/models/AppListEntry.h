// One row of the split-tunnel page's application lists: an installed or hand-added
// application with its icon, whether the user checked it and whether it was added by hand.
#pragma once

#include <QString>
#include <cstdint>

struct AppListEntry {
    QString name;
    QString path;  // a scanned application's install folder, an added one's executable
    QString icon;  // the file to take the icon from
    std::int32_t iconIndex = 0;
    bool checked = false;
    bool userAdded = false;
};

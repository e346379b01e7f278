// Makes the rows of the split-tunnel lists: the installed applications plus the hand-added
// ones, and the row of one executable the user adds. Both do their work on the subscribing
// thread, emit once and complete.
#pragma once

#include <string>
#include <vector>

#include "models/AppListEntry.h"
#include "rx/rx.h"

class IGetInstalledApplicationsList {
 public:
    virtual ~IGetInstalledApplicationsList() = default;
    // `selected`: the checked paths; `userAdded`: the executables added by hand, in order.
    virtual rx::observable<std::vector<AppListEntry>> installedApplications(std::vector<std::string> selected,
                                                                            std::vector<std::string> userAdded) = 0;
    // Ends with the error "Already exists" when `userAdded` holds the path already.
    virtual rx::observable<AppListEntry> newUserApplication(std::string path, std::vector<std::string> selected,
                                                            std::vector<std::string> userAdded) = 0;
};

// What the split-tunnel page's presenter calls on its view: the two lists, whole or one new row.
#pragma once

#include <vector>

#include "models/AppListEntry.h"

class ISplitTunnelSettingsView {
 public:
    virtual ~ISplitTunnelSettingsView() = default;
    virtual void setAllowedApplicationsList(const std::vector<AppListEntry>& rows) = 0;
    virtual void setExcludedApplicationsList(const std::vector<AppListEntry>& rows) = 0;
    virtual void addAllowedApplication(const AppListEntry& row) = 0;
    virtual void addExcludedApplication(const AppListEntry& row) = 0;
};

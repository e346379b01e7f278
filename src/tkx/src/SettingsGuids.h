// The fixed identifier texts under which the settings store protocol ids and split-tunnel
// modes. Lookups of an unknown id or text throw std::out_of_range ("bimap<>: invalid key").
#pragma once

#include <boost/bimap.hpp>
#include <string>
#include <utility>

using GuidTable = boost::bimap<int, std::string>;

namespace settings_guids_detail {
inline GuidTable makeGuidTable(std::initializer_list<std::pair<int, const char*>> rows) {
    GuidTable table;
    for (const auto& [id, text] : rows) table.insert(GuidTable::value_type(id, text));
    return table;
}
}  // namespace settings_guids_detail

// VpnProtocolId <-> stored text.
inline const GuidTable protocolGuids = settings_guids_detail::makeGuidTable({
    {1, "fd04d87b-7644-4e2c-9443-7cf3156a52fd"},
    {2, "afac9551-f17f-48d9-b8ee-7167616966f3"},
    {3, "fce4dcab-aa12-4ed8-be42-268f84c479ce"},
    {4, "a2b43b1f-08f2-48c5-b630-7af8e1cbac64"},
});

// Split-tunnel mode (0 all applications, 1 custom set, 2 exclusion) <-> stored text.
inline const GuidTable splitModeGuids = settings_guids_detail::makeGuidTable({
    {0, "3f295287-0db7-4836-b526-e01de7d21cef"},
    {1, "dfdd1635-05db-4aab-8595-013af752b0f9"},
    {2, "78238966-1f94-40e1-8550-57deec1ec823"},
});

// The constant tables of the protocols and split-tunnel modes: display names, the rank that
// orders protocol lists, the fixed identifier texts under which the settings store protocol ids
// and split-tunnel modes, and the name prefix of the tunnel interfaces. One definition each,
// shared by VPN control, the settings, the account data and the pages; none changes at run time.
// Keyed lookups use the throwing access: an unknown id raises std::out_of_range ("invalid
// unordered_map<K, T> key" for the hash maps, "bimap<>: invalid key" for the two-way maps).
#pragma once

#include <QtGlobal>

#include <boost/bimap.hpp>
#include <string>
#include <unordered_map>
#include <utility>

// The translation context of the protocol names that are ours. The brand names ("VexLink ...")
// read the same in every language and have no translation.
inline constexpr char protocolNamesContext[] = "ProtocolTables";

// VpnProtocolId -> the name, in English: logs use it as it is, the pages show it through
// QCoreApplication::translate(protocolNamesContext, name).
inline const std::unordered_map<int, std::string> protocolNames{
    {1, QT_TRANSLATE_NOOP("ProtocolTables", "Auto")},
    {2, "VexLink"},
    {3, "VexLink Random"},
    {4, "VexLink TLS Plus"},
};

// VpnProtocolId -> its weight in ordered protocol lists. Only the order of the numbers matters;
// the account data lists the heaviest first, so "Auto" leads.
inline const std::unordered_map<int, int> protocolRank{
    {2, 3},
    {3, 5},
    {4, 6},
    {1, 7},
};

using GuidTable = boost::bimap<int, std::string>;

namespace protocol_tables_detail {
inline GuidTable makeGuidTable(std::initializer_list<std::pair<int, const char*>> rows) {
    GuidTable table;
    for (const auto& [id, text] : rows) table.insert(GuidTable::value_type(id, text));
    return table;
}
}  // namespace protocol_tables_detail

// VpnProtocolId <-> stored text. Texts compare exactly: a braced or upper-case form has no id.
inline const GuidTable protocolGuids = protocol_tables_detail::makeGuidTable({
    {1, "fd04d87b-7644-4e2c-9443-7cf3156a52fd"},
    {2, "afac9551-f17f-48d9-b8ee-7167616966f3"},
    {3, "fce4dcab-aa12-4ed8-be42-268f84c479ce"},
    {4, "a2b43b1f-08f2-48c5-b630-7af8e1cbac64"},
});

// Split-tunnel mode (0 "All Apps", 1 "Custom Set", 2 "Exclusion") <-> stored text. The daemon's
// own mode numbers run the other way: never cast one into the other.
inline const GuidTable splitModeGuids = protocol_tables_detail::makeGuidTable({
    {0, "3f295287-0db7-4836-b526-e01de7d21cef"},
    {1, "dfdd1635-05db-4aab-8595-013af752b0f9"},
    {2, "78238966-1f94-40e1-8550-57deec1ec823"},
});

// The start of every tunnel interface's name.
inline const std::string tunnelNamePrefix = "vexlink";

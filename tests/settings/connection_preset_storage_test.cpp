// Stored connection presets: the INI layout, reading back, and resolving the saved choice
// against the presets a configuration offers, as a table of cases.

#include <gtest/gtest.h>

#include <QSettings>

#include "CoreTestEnvironment.h"
#include "records/ProtocolTables.h"
#include "settings/ProdSettingsRepository.h"

namespace {

// Checks how ProdSettingsRepository keeps connection presets in the INI file and picks one from a
// Config. The tests write through the repository and look at the file with a separate QSettings,
// or plant keys in the file and read them through the repository. Protocol and implementation
// numbers are turned into the texts below by protocolGuids, and those texts serve both as group
// names and as values. The last test saves a choice and resolves it against tables of offered
// presets.
const std::string kAuto = "fd04d87b-7644-4e2c-9443-7cf3156a52fd";
const std::string kVexLink = "afac9551-f17f-48d9-b8ee-7167616966f3";
const std::string kRandom = "fce4dcab-aa12-4ed8-be42-268f84c479ce";
const std::string kTlsPlus = "a2b43b1f-08f2-48c5-b630-7af8e1cbac64";

// Opens the file anew for each call. When used as a temporary, as in ini().setValue(...), the
// object dies at the end of the statement and its destructor writes the change out.
QSettings ini() { return QSettings(ProdSettings::iniFilePath(), QSettings::IniFormat); }

ConnectionPreset preset(int protocol, int implementation, int port, std::string transport = {}, std::string dns = {}) {
    return ConnectionPreset{protocol, implementation, port, std::move(transport), std::move(dns)};
}

class PresetStorage : public ::testing::Test {
 protected:
    // GoogleTest constructs the fixture, and with it repo, before it calls SetUp, so the state is
    // reset under a repository that already exists.
    void SetUp() override { coretest::resetState(); }
    ProdSettingsRepository repo;
};

TEST_F(PresetStorage, IdentifierTablesMatchTheStoredTexts) {
    EXPECT_EQ(protocolGuids.left.at(1), kAuto);
    EXPECT_EQ(protocolGuids.left.at(2), kVexLink);
    EXPECT_EQ(protocolGuids.left.at(3), kRandom);
    EXPECT_EQ(protocolGuids.left.at(4), kTlsPlus);
    // The stored texts carry no braces, so a braced form of a known identifier is not found.
    EXPECT_EQ(protocolGuids.right.count("{" + kAuto + "}"), 0u);
    EXPECT_THROW(protocolGuids.left.at(0), std::out_of_range);
}

TEST_F(PresetStorage, SavedPresetIsStoredAsAGroupNamedByItsProtocol) {
    repo.setSavedProtocol(preset(3, 3, 443, "udp", "10.254.254.254"));
    auto s = ini();
    EXPECT_EQ(s.value("SavedVPNProtocol").toString().toStdString(), kRandom);
    s.beginGroup(QString::fromStdString(kRandom));
    EXPECT_EQ(s.value("CurrentPort1").toInt(), 443);
    EXPECT_EQ(s.value("CurrentImplementation").toString().toStdString(), kRandom);
    EXPECT_EQ(s.value("CurrentConnProtocol").toString(), "udp");
    // The preset was saved with a DNS server, so this absence shows that the field is dropped on
    // writing, not merely on reading.
    EXPECT_FALSE(s.contains("dnsServer"));
    s.endGroup();

    auto saved = repo.savedProtocol();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, preset(3, 3, 443, "udp"));
    EXPECT_EQ(saved->dnsServer, "") << "the DNS server is never stored";
}

// A missing group still gives an engaged optional holding zeros, while an unknown implementation
// text gives an empty one. Without an implementation text, the protocol's own number is used:
// group 2 with only port 51820 reads as (2, 2, 51820).
TEST_F(PresetStorage, ReadingStoredPresets) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> stored;  // "group/key" -> value
        int protocol;
        std::optional<ConnectionPreset> expected;
    };
    const std::vector<Case> cases{
        {"no group: engaged all-zero preset", {}, 2, preset(0, 0, 0)},
        {"group without implementation", {{kVexLink + "/CurrentPort1", "51820"}}, 2, preset(2, 2, 51820)},
        {"implementation of another protocol",
         {{kAuto + "/CurrentImplementation", kTlsPlus}, {kAuto + "/CurrentPort1", "2147483647"}},
         1,
         preset(1, 4, 2147483647)},
        {"unknown implementation text: no preset", {{kVexLink + "/CurrentImplementation", "bogus"}}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        coretest::resetState();
        {
            // The block around this object ends its life, and so writes pending changes to the
            // file, before the repository reads.
            auto s = ini();
            // The slash in a key makes QSettings place the value in the group named before it.
            for (const auto& [key, value] : c.stored)
                s.setValue(QString::fromStdString(key), QString::fromStdString(value));
        }
        EXPECT_EQ(repo.connectionPreset(c.protocol), c.expected) << c.name;
    }
    EXPECT_THROW(repo.connectionPreset(9), std::out_of_range);
}

TEST_F(PresetStorage, SavedProtocolTextThatIsMissingOrUnknownGivesNoPreset) {
    EXPECT_FALSE(repo.savedProtocol());
    ini().setValue("SavedVPNProtocol", "{" + QString::fromStdString(kVexLink) + "}");
    EXPECT_FALSE(repo.savedProtocol());
    ini().setValue("SavedVPNProtocol", QString::fromStdString(kVexLink));
    // The comparison needs an engaged optional, so a bare protocol text differs from the two cases
    // above, which give none.
    EXPECT_EQ(repo.savedProtocol(), preset(0, 0, 0)) << "a known protocol without its group";
}

// Both numbers must be translated before anything is written. Implementation 9 with port 53
// throws, and the stored port is still 51820 afterwards.
TEST_F(PresetStorage, AnUnknownIdLeavesTheStoredPresetUntouched) {
    repo.setSavedProtocol(preset(2, 2, 51820, "udp"));
    EXPECT_THROW(repo.setConnectionPreset(2, preset(2, 9, 53)), std::out_of_range);
    EXPECT_THROW(repo.setSavedProtocol(preset(4, 9, 443)), std::out_of_range);
    EXPECT_THROW(repo.setSavedProtocol(preset(7, 2, 443)), std::out_of_range);
    EXPECT_EQ(repo.connectionPreset(2), preset(2, 2, 51820, "udp"));
    EXPECT_EQ(repo.savedProtocol(), preset(2, 2, 51820, "udp"));
    // Protocol 4 is itself known and only its implementation 9 is not, so a group written too
    // early would show up here.
    EXPECT_FALSE(ini().childGroups().contains(QString::fromStdString(kTlsPlus)));
}

Config offering(std::unordered_map<int, std::vector<ConnectionPreset>> presets, std::vector<int> protocols) {
    Config c;
    c.presets = std::move(presets);
    c.protocols = std::move(protocols);
    return c;
}

TEST_F(PresetStorage, FindSavedPresetResolvesAgainstTheOfferedPresets) {
    const std::string dns = "10.254.254.254";
    const auto autoPreset = preset(1, 4, 2147483647, "udp", dns);
    // Protocol 2 has presets but is left out of the order list {1, 4, 3}. The cases that save
    // protocol 2 therefore show that a saved choice is looked up in the map, whatever the order
    // list says.
    const Config full = offering({{1, {autoPreset}},
                                  {2, {preset(2, 2, 51820, "", dns), preset(2, 2, 53, "", dns)}},
                                  {3, {preset(3, 3, 3478, "", dns)}},
                                  {4, {preset(4, 4, 2147483647, "", dns), preset(4, 4, 443, "", dns)}}},
                                 {1, 4, 3});
    struct Case {
        const char* name;
        std::optional<ConnectionPreset> saved;
        Config config;
        std::optional<ConnectionPreset> expected;
    };
    // The choice falls back in steps: the exact preset, the first preset of the saved protocol,
    // the first preset of the first protocol in the order list, then none. Saved port 1194 of
    // protocol 2 matches nothing and gives 51820. In the last case only protocol 4 has presets but
    // the list names 1, and no other protocol is tried.
    const std::vector<Case> cases{
        {"exact match, with the table's DNS server", preset(4, 4, 443), full, preset(4, 4, 443, "", dns)},
        {"second element matched", preset(2, 2, 53), full, preset(2, 2, 53, "", dns)},
        {"no match: the protocol's first preset", preset(2, 2, 1194), full, preset(2, 2, 51820, "", dns)},
        {"nothing saved: the first protocol's first preset", std::nullopt, full, autoPreset},
        {"saved protocol no longer offered: falls through", preset(3, 3, 3478),
         offering({{1, {autoPreset}}, {4, {preset(4, 4, 443)}}}, {1, 4}), autoPreset},
        {"saved protocol with an empty list: falls through", preset(2, 2, 53),
         offering({{1, {autoPreset}}, {2, {}}}, {1}), autoPreset},
        {"empty order list: none", std::nullopt, offering({{1, {autoPreset}}}, {}), std::nullopt},
        {"first protocol not offered: none", std::nullopt, offering({{4, {preset(4, 4, 443)}}}, {1}), std::nullopt},
    };
    for (const auto& c : cases) {
        coretest::resetState();
        // With no saved value, the reset above is all that is needed to produce the nothing-saved
        // state.
        if (c.saved) repo.setSavedProtocol(*c.saved);
        std::optional<ConnectionPreset> found;
        ASSERT_NO_THROW(found = repo.findSavedPreset(c.config)) << c.name;
        EXPECT_EQ(found, c.expected) << c.name;
        // EXPECT_EQ does not stop the test on a mismatch, so both optionals are checked before
        // they are dereferenced. The DNS server is compared by itself so that the result does not
        // hang on what the preset's equality covers.
        if (found && c.expected) {
            EXPECT_EQ(found->dnsServer, c.expected->dnsServer) << c.name;
        }
    }
}

}  // namespace

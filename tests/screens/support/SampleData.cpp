/*
 * Builds the fixed data the pages' tests start from. The configuration is assembled with
 * location(), whose placeholder Russian names are then replaced from a table keyed by the location
 * code. The applications are written as uninstall entries into the emulated registry, numbered
 * from 1 in the order given.
 */
#include "SampleData.h"

#include <map>
#include <string>

#include "winshim/registry.h"
#include "winshim/testing.h"

namespace screenstest {

Config sampleConfig() {
    Config c;
    c.locations = {location("de", "Germany"),
                   location("nl", "Netherlands"),
                   location("lv", "Latvia", true),
                   location("fi", "Finland"),
                   location("ch", "Switzerland"),
                   location("us", "United States of America", false, true),
                   location("sg", "Singapore", false, true)};
    c.recommended_location = "de";
    c.split_cn_allowed = true;
    // The names the service gives for the Russian program.
    const std::map<std::string, const char*> russian = {{"de", "Германия"},  {"nl", "Нидерланды"}, {"lv", "Латвия"},
                                                        {"fi", "Финляндия"}, {"ch", "Швейцария"},  {"us", "США"},
                                                        {"sg", "Сингапур"}};
    // A code without an entry in the table makes at() throw, so a location added above needs its
    // Russian name here too.
    for (ServerLocation& l : c.locations) l.name_ru = russian.at(l.code);
    return c;
}

void installApplications(std::initializer_list<const wchar_t*> names) {
    // Drops whatever the test had put in the emulated registry, so other values must be set after
    // this call.
    winshim::testing::resetRegistry();
    const std::wstring uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    int n = 0;
    for (const wchar_t* name : names) {
        // The counter is raised once per application and serves both values: the first gets the
        // subkey 1 and the folder C:\Apps\1.
        const std::wstring key = uninstall + std::to_wstring(++n);
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName", winshim::registry::Value::sz(name),
                                           winshim::testing::RegView::Wow64);
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation",
                                           winshim::registry::Value::sz(L"C:\\Apps\\" + std::to_wstring(n)),
                                           winshim::testing::RegView::Wow64);
    }
}

}  // namespace screenstest

// The device-limit page's rows: what each row carries, the hint on the first only, the last
// activity in local time, and the platform pictures of the palette in use.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "models/DeviceModel.h"
#include "ui/StyleScheme.h"

namespace {

// The platform text is built from the code, so a row that showed one in place of the other would
// fail its check. The last activity is in seconds since 1970, and 0 stands for none.
ClientDevice device(const std::string& id, const std::string& code, const std::string& name, std::uint64_t last) {
    ClientDevice d;
    d.id = id;
    d.platform = "Platform " + code;
    d.platform_code = code;
    d.name = name;
    d.last_activity = last;
    return d;
}

TEST(DeviceModel, RowsInTheServersOrderWithTheHintOnTheFirstOnly) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    StyleScheme style;
    style.applyLightPalette();
    DeviceModel model;
    model.fill({device("id-1", "T_WIN", "Laptop", 1700000000), device("id-2", "T_IOS", "", 0),
                device("id-3", "wg", "Router", 1)},
               &style);
    ASSERT_EQ(model.rowCount(), 3);
    const auto at = [&model](int row, int role) { return model.index(row, 0).data(role); };
    EXPECT_TRUE(at(0, DeviceModel::ShowHintRole).toBool());
    EXPECT_FALSE(at(1, DeviceModel::ShowHintRole).toBool());
    EXPECT_FALSE(at(2, DeviceModel::ShowHintRole).toBool());
    EXPECT_EQ(at(0, DeviceModel::IdentifierRole).toString(), "id-1");
    EXPECT_EQ(at(0, DeviceModel::PlatformRole).toString(), "Platform T_WIN");
    EXPECT_EQ(at(0, DeviceModel::DeviceNameRole).toString(), "Laptop");
    // 1700000000 is 22:13:20 on 14 November 2023 in UTC, the zone set above; the seconds are
    // dropped, not rounded.
    EXPECT_EQ(at(0, DeviceModel::DateRole).toString(), "14.11.2023 22:13");
    EXPECT_EQ(at(1, DeviceModel::DateRole).toString(), "") << "no activity, no date";
    // One second after the epoch is still a date: only exactly 0, as in the row before, leaves the
    // text empty.
    EXPECT_EQ(at(2, DeviceModel::DateRole).toString(), "01.01.1970 00:00");
    EXPECT_EQ(at(2, DeviceModel::PlatformPicRole).toString(), "qrc:/Resources/platforms/light/router.svg");

    const auto names = model.roleNames();
    for (const char* name : {"platform", "identifier", "date", "platformPic", "deviceName", "showHint"})
        EXPECT_TRUE(names.values().contains(name)) << name;

    // Filling replaces the rows instead of adding to them, so an empty list takes the three
    // earlier ones away.
    model.fill({}, &style);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(DeviceModel, PlatformPicturesFollowTheCodeExactlyAndThePalette) {
    StyleScheme style;
    // Codes are compared with their case, so "t_win" is as unknown as "T_TV" or an empty code, and
    // what is unknown falls back to the apple picture.
    const std::pair<const char*, const char*> cases[] = {
        {"T_ANDROID", "android"}, {"T_IOS", "apple"}, {"T_LINUX", "linux"}, {"T_WIN", "windows"}, {"T_MAC", "macos"},
        {"T_PLUGIN", "plugin"},   {"wg", "router"},   {"t_win", "apple"},   {"T_TV", "apple"},    {"", "apple"},
    };
    for (const bool dark : {false, true}) {
        dark ? style.applyDarkPalette() : style.applyLightPalette();
        for (const auto& [code, picture] : cases)
            EXPECT_EQ(DeviceModel::platformPicture(code, &style).toStdString(),
                      std::string("qrc:/Resources/platforms/") + (dark ? "dark/" : "light/") + picture + ".svg")
                << code;
    }
    // The palette decides between the dark and the light folder, so without a style there is no
    // address to give.
    EXPECT_EQ(DeviceModel::platformPicture("T_WIN", nullptr), "");
}

}  // namespace

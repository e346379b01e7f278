// The theme palette: both palettes, what a switch notifies, and what QML writes.

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>
#include <memory>

#include "CoreTestEnvironment.h"
#include "ui/StyleScheme.h"

namespace {

int firstProperty() { return StyleScheme::staticMetaObject.propertyOffset(); }
int propertyCount() { return StyleScheme::staticMetaObject.propertyCount() - firstProperty(); }

QVariant valueOf(const StyleScheme& s, const char* name) { return s.property(name); }

TEST(StyleSchemeTest, StartsLightWithEveryPropertySetAndHasBothPalettes) {
    StyleScheme style;
    EXPECT_EQ(style.objectName(), "LIGHT");
    ASSERT_EQ(propertyCount(), 112);
    for (int i = firstProperty(); i < StyleScheme::staticMetaObject.propertyCount(); ++i) {
        const QMetaProperty p = StyleScheme::staticMetaObject.property(i);
        const QVariant v = p.read(&style);
        if (v.userType() == QMetaType::QColor) EXPECT_TRUE(v.value<QColor>().isValid()) << p.name();
        else EXPECT_FALSE(v.toString().isEmpty()) << p.name();
        EXPECT_TRUE(p.hasNotifySignal()) << p.name();
    }
    // A few values of each palette, from both ends of the table.
    struct Case {
        const char* property;
        QVariant dark;
        QVariant light;
    };
    const std::vector<Case> cases{
        {"bgColor", QColor("#37365E"), QColor("#F5F2F0")},
        {"backButtonBgColor", QColor(Qt::transparent), QColor(Qt::transparent)},
        {"homeBgImage", QString("qrc:/Resources/world-dark.svg"), QString("qrc:/Resources/world.svg")},
        {"burgerColor", QColor("#F1EEE9"), QColor("#1D1D21")},
        {"myMessageBgColor", QColor("#575686"), QColor("#5E6873")},
        {"windowsImage", QString("qrc:/Resources/platforms/dark/windows.svg"),
         QString("qrc:/Resources/platforms/light/windows.svg")},
        {"dialogTextColor", QColor("#F1EEE9"), QColor("#000000")},
    };
    for (const auto& c : cases) EXPECT_EQ(valueOf(style, c.property), c.light) << c.property;
    style.applyDarkPalette();
    EXPECT_EQ(style.objectName(), "DARK");
    for (const auto& c : cases) EXPECT_EQ(valueOf(style, c.property), c.dark) << c.property;
}

// The window applies the chosen palette twice a second: only a switch may notify, and each
// property only when its value differs.
TEST(StyleSchemeTest, SwitchingNotifiesOnlyWhatChangesAndTheSamePaletteAgainNothing) {
    StyleScheme style;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int i = firstProperty(); i < StyleScheme::staticMetaObject.propertyCount(); ++i) {
        const QMetaProperty p = StyleScheme::staticMetaObject.property(i);
        spies.push_back(std::make_unique<QSignalSpy>(&style, p.notifySignal()));
    }
    QSignalSpy styleChanged(&style, &StyleScheme::styleChanged);

    style.applyLightPalette();
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(styleChanged.count(), 0);

    style.applyDarkPalette();
    QStringList silent;
    for (size_t i = 0; i < spies.size(); ++i) {
        const QMetaProperty p = StyleScheme::staticMetaObject.property(firstProperty() + int(i));
        if (spies[i]->count() == 0) {
            silent << p.name();
        } else {
            EXPECT_EQ(spies[i]->count(), 1) << p.name();
        }
    }
    silent.sort();
    // The home page's switch when connected (its orange reads on either page) and its handle,
    // and the see-through colours; the other switches, the slider's track, the field lines, the
    // dialogs' edge and dim and the texts of the device and dialog buttons differ (each readable
    // on its own palette's background).
    QStringList same{"connectSwitchConnectedColor", "connectSwitchHandleColor", "locationBgColor",
                     "backButtonBgColor",           "actionButtonBgColor",      "drawerItemBgColor"};
    same.sort();
    EXPECT_EQ(silent, same);
    EXPECT_EQ(styleChanged.count(), 1);

    for (const auto& spy : spies) spy->clear();
    style.applyDarkPalette();
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
    EXPECT_EQ(styleChanged.count(), 1);
}

// A text keeps its designed size unless it would be drawn smaller than the smallest text the
// palette holds for; the size is a whole number of pixels, never rounded down under it.
TEST(StyleSchemeTest, ATextIsNeverDrawnSmallerThanTheSmallestSize) {
    StyleScheme style;
    ASSERT_EQ(StyleScheme::kSmallestTextSize, 11);
    struct Case {
        double designed, scale;
        int size;
    } cases[] = {
        {14, 0.8, 14},  // the default scale: as designed
        {12, 0.8, 14},  // 13.75 up
        {14, 0.7, 16},  // the smallest scale: 15.7 up
        {16, 0.7, 16},  //
        {12, 1.8, 12},  // the largest
        {9.8, 1, 11},   // a dialog's 14 at 0.7, scaled by itself
        {25.2, 1, 25},  // rounded as a font rounds it
        {14, 0, 14},    // no scale
    };
    for (const Case& c : cases)
        EXPECT_EQ(style.textSize(c.designed, c.scale), c.size) << c.designed << " at " << c.scale;
}

TEST(StyleSchemeTest, WritesNotifyOnChangeAndLastUntilTheNextPalette) {
    StyleScheme style;
    QSignalSpy spy(&style, &StyleScheme::bgColorChanged);
    ASSERT_TRUE(style.setProperty("bgColor", QColor("#f5f2f0")));  // equal, other case
    EXPECT_EQ(spy.count(), 0);
    ASSERT_TRUE(style.setProperty("bgColor", QColor("#123456")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QColor>(), QColor("#123456"));
    style.applyLightPalette();
    EXPECT_EQ(style.bgColor(), QColor("#F5F2F0"));
    EXPECT_EQ(spy.count(), 2);
}

}  // namespace

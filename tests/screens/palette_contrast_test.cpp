// The palette against the pages: every pair of a text colour and the background the pages draw
// it on, in both palettes, has the contrast a reader needs (the relative luminance of sRGB
// colours, (lighter + 0.05) / (darker + 0.05)): 4.5:1 for text, 3:1 for what shows a control
// and its state (a button's border, a switch's track and handle, the slider's track, a field's
// line, an arrow, a dialog's edge on the dimmed page). A background that is transparent shows
// the page colour under it. Every text counts as small: at the smallest scale the pages' body
// text draws at about 10 px, and their notices (13 px as designed) smaller still. The pages'
// pictures hold the texts and the hint icons as drawn too (PageHarness::layoutProblems), where
// smoothed glyphs fall short of the colours as set.
#include <gtest/gtest.h>

#include <QColor>
#include <QVariant>
#include <cmath>
#include <vector>

#include "Contrast.h"
#include "ui/StyleScheme.h"

namespace {

using screenstest::contrast;

TEST(PaletteContrastTest, TheFormulaGivesTheKnownRatios) {
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrast(QColor("#37365E"), QColor("#37365E")), 1.0, 1e-9);
}

constexpr double kText = screenstest::kTextContrast;
constexpr double kControl = 3.0;

struct Pair {
    const char* foreground;  // a property of the palette, or a colour ("#FFFFFF")
    const char* background;  // the same; when transparent, `under` shows through
    double needed;
    const char* where;
    const char* under = "bgColor";
};

// What the pages draw on what. A page without a background of its own shows the window's
// bgColor; the home page is on primaryColor, the locations page on locationsBgColor.
const std::vector<Pair>& pairs() {
    static const std::vector<Pair> all = {
        {"toolBarTextColor", "toolBarColor", kText, "page titles in the headers"},
        {"primaryTextColor", "toolBarColor", kText, "the locations page's title"},
        {"primaryTextColor", "bgColor", kText,
         "drawer rows, the account ID (12 px), headings, versions, chat dates and times (12 px)"},
        {"primaryTextColor", "drawerItemBgHoverColor", kText, "a drawer row under the pointer"},
        {"primaryTextColor", "preferencesBlockBgColor", kText,
         "settings captions and choices, the updates' lines (13 px)"},
        {"primaryTextColor", "greetingMessageBgColor", kText, "the support page's greeting"},
        {"primaryTextColor", "tabButtonActiveColor", kText, "the chosen sign-in tab"},
        {"primaryTextColor", "locationsBgColor", kText, "the locations page's headings"},
        {"descriptionTextColor", "bgColor", kText,
         "the pages' introductions, the about page, the ad blocking's note (13 px)"},
        {"descriptionTextColor", "locationsBgColor", kText, "location rows and notes"},
        {"descriptionTextColor", "locationBgHoverColor", kText, "a location row under the pointer"},
        {"descriptionTextColor", "preferencesBlockBgColor", kText, "application rows of the split tunnel"},
        {"secondaryTextColor", "primaryColor", kText, "the connection state, the route split's caption"},
        {"secondaryTextColor", "bgColor", kText, "the recovery's confirmation"},
        {"textEditBorderWarningColor", "primaryColor", kText, "the home page's kill-switch notice"},
        {"importantTextColor", "bgColor", kText,
         "error lines under the fields, the referral code, the sign-in page's kill-switch notice"},
        {"importantTextColor", "preferencesBlockBgColor", kText, "settings block titles, list headers"},
        {"loginSecondaryTextColor", "bgColor", kText, "the password rule, the sign-up terms (12 px)"},
        {"loginSecondaryTextColor", "tabBarBgColor", kText, "the sign-in tab not chosen"},
        {"aboutLinkColor", "bgColor", kText, "links of the about page and the sign-up terms"},
        {"textEditTextColor", "bgColor", kText, "typed text of the sign-in fields"},
        {"textEditTextColor", "preferencesBlockBgColor", kText, "split-tunnel search, \"Select another app\""},
        {"textEditTextColor", "locationsBgColor", kText, "the location search"},
        {"textEditPlaceholderColor", "bgColor", kText, "placeholders of the sign-in and code fields"},
        {"textEditPlaceholderColor", "preferencesBlockBgColor", kText, "the application search's placeholder"},
        {"textEditPlaceholderColor", "locationsBgColor", kText, "the location search's placeholder"},
        {"locationButtonTextColor", "homeButtonBgColor", kText, "the home page's location"},
        {"locationButtonTextColor", "homeButtonBgHoverColor", kText, "the location under the pointer"},
        {"subscriptionPaidTextColor", "homeButtonBgColor", kText, "\"Paid till\""},
        {"subscriptionPaidTextColor", "homeButtonBgHoverColor", kText, "\"Paid till\" under the pointer"},
        {"#FFFFFF", "#C62828", kText, "\"Renew Subscription\", the start of its gradient"},
        {"#FFFFFF", "#C2410C", kText, "\"Renew Subscription\", the end of its gradient"},
        {"#FFFFFF", "#B71C1C", kText, "\"Renew Subscription\" under the pointer, start"},
        {"#FFFFFF", "#A8360A", kText, "\"Renew Subscription\" under the pointer, end"},
        {"actionButtonTextColor", "actionButtonBgColor", kText, "sign-in, sign-up, recovery and Apply buttons"},
        {"actionButtonTextColor", "actionButtonHoverBgColor", kText, "those buttons under the pointer"},
        {"actionButtonBorderColor", "actionButtonBgColor", kControl, "their border"},
        {"secondaryButtonColor", "bgColor", kText, "\"Password recovery\", \"Back\""},
        {"secondaryButtonHoverColor", "bgColor", kText, "those under the pointer"},
        {"tooltipTextColor", "tooltipBgColor", kText, "tooltips"},
        {"dialogTextColor", "dialogBgColor", kText, "dialogs"},
        {"dialogButtonTextColor", "dialogBgColor", kText, "dialog buttons"},
        {"dialogButtonTextHoverColor", "dialogBgColor", kText, "a dialog button under the pointer"},
        {"comboBoxPopupItemTextColor", "comboBoxPopupItemBgColor", kText, "drop-down rows"},
        {"comboBoxPopupItemTextColor", "comboBoxPopupSelectedItemBgColor", kText, "the highlighted drop-down row"},
        {"comboBoxIndicatorColor", "preferencesBlockBgColor", kControl, "drop-down and sub-page arrows"},
        {"switchEnabledCheckedColor", "preferencesBlockBgColor", kControl,
         "a switch turned on, the scale slider's handle and filled track"},
        {"sliderBackgroundColor", "preferencesBlockBgColor", kControl, "the scale slider's track not filled"},
        {"switchUncheckedColor", "preferencesBlockBgColor", kControl, "a switch turned off"},
        {"connectSwitchConnectedColor", "primaryColor", kControl, "the home page's switch, connected"},
        {"connectSwitchDisconnectedColor", "primaryColor", kControl, "the home page's switch, not connected"},
        {"connectSwitchHandleColor", "connectSwitchConnectedColor", kControl, "that switch's handle, connected"},
        {"connectSwitchHandleColor", "connectSwitchDisconnectedColor", kControl, "that switch's handle, not connected"},
        {"textEditBorderColor", "bgColor", kControl, "the sign-in and code fields' line"},
        {"textEditBorderColor", "preferencesBlockBgColor", kControl, "the application search's line"},
        {"textEditBorderColor", "locationsBgColor", kControl, "the location search's line"},
        {"backButtonColor", "toolBarColor", kControl, "the headers' back arrow"},
        {"devicesDescriptionTextColor", "devicesDescriptionBgColor", kText, "the device page's explanation"},
        {"devicesDescriptionTextColor", "bgColor", kText, "split-tunnel link"},
        {"devicesDescriptionTextColor", "deviceDelegateBgColor", kText, "a device's name, ID and activity"},
        {"devicesDescriptionTextColor", "deviceDelegateHoverBgColor", kText, "the same under the pointer"},
        {"deviceKindTextColor", "deviceDelegateBgColor", kText, "a device's platform"},
        {"deviceKindTextColor", "deviceDelegateHoverBgColor", kText, "the same under the pointer"},
        {"deviceKickButtonBgColor", "deviceDelegateBgColor", kText, "\"Disconnect\""},
        {"deviceKickButtonBgColor", "deviceDelegateHoverBgColor", kText, "\"Disconnect\" on the row under the pointer"},
        {"deviceKickButtonHoverBgColor", "deviceDelegateHoverBgColor", kText, "\"Disconnect\" under the pointer"},
        {"myMessageTextColor", "myMessageBgColor", kText, "the user's messages"},
        {"companionMessageTextColor", "companionMessageBgColor", kText, "the support team's messages"},
        {"chatTextEditTextColor", "chatTextEditBgColor", kText, "the message being written"},
        {"chatTextEditPlaceholderColor", "chatTextEditBgColor", kText, "the message editor's placeholder"},
        {"importantTextColor", "chatTextEditBgColor", kText,
         "the sign-in, sign-up and recovery failure box, the chat's not-sent and unreachable notes (13 px)"},
    };
    return all;
}

QColor colourOf(const StyleScheme& style, const char* name) {
    if (name[0] == '#') return QColor(name);
    const QVariant value = style.property(name);
    EXPECT_EQ(value.userType(), QMetaType::QColor) << name << " is no colour of the palette";
    return value.value<QColor>();
}

TEST(PaletteContrastTest, EveryTextStandsOutFromItsBackgroundInBothPalettes) {
    StyleScheme style;
    for (const bool dark : {false, true}) {
        dark ? style.applyDarkPalette() : style.applyLightPalette();
        for (const Pair& pair : pairs()) {
            const QColor text = colourOf(style, pair.foreground);
            QColor background = colourOf(style, pair.background);
            if (background.alpha() == 0) background = colourOf(style, pair.under);
            ASSERT_EQ(text.alpha(), 255) << pair.foreground;
            ASSERT_EQ(background.alpha(), 255) << pair.background;
            const double ratio = contrast(text, background);
            EXPECT_GE(ratio, pair.needed)
                << (dark ? "dark" : "light") << ": " << pair.foreground << " " << text.name().toStdString() << " on "
                << pair.background << " " << background.name().toStdString() << " is " << ratio << ":1 (" << pair.where
                << ")";
        }
    }
}

// A dialog over a page: the page under it is dimmed (the palette's dim colour over it), and the
// dialog's edge stands out from every surface of the pages it may lie on.
TEST(PaletteContrastTest, ADialogsEdgeStandsOutFromTheDimmedPageInBothPalettes) {
    const char* const surfaces[] = {
        "bgColor",
        "primaryColor",
        "toolBarColor",
        "preferencesBlockBgColor",
        "locationsBgColor",
        "locationBgHoverColor",
        "homeButtonBgColor",
        "homeButtonBgHoverColor",
        "tabBarBgColor",
        "tabButtonActiveColor",
        "drawerItemBgHoverColor",
        "devicesDescriptionBgColor",
        "deviceDelegateBgColor",
        "deviceDelegateHoverBgColor",
        "greetingMessageBgColor",
        "myMessageBgColor",
        "companionMessageBgColor",
        "chatTextEditBgColor",
        "connectSwitchConnectedColor",
        "connectSwitchDisconnectedColor",
        "connectSwitchHandleColor",
    };
    StyleScheme style;
    for (const bool dark : {false, true}) {
        dark ? style.applyDarkPalette() : style.applyLightPalette();
        const QColor dim = colourOf(style, "dialogDimColor");
        const QColor edge = colourOf(style, "dialogBorderColor");
        ASSERT_GT(dim.alpha(), 0) << "the page is dimmed";
        ASSERT_LT(dim.alpha(), 255) << "and still seen";
        ASSERT_EQ(edge.alpha(), 255);
        for (const char* surface : surfaces) {
            QColor under = colourOf(style, surface);
            if (under.alpha() == 0) under = colourOf(style, "bgColor");
            // As the window blends it: the dim's channels over the page's, by the dim's alpha.
            const double a = dim.alphaF();
            const QColor dimmed =
                QColor::fromRgbF(a * dim.redF() + (1 - a) * under.redF(), a * dim.greenF() + (1 - a) * under.greenF(),
                                 a * dim.blueF() + (1 - a) * under.blueF());
            const double ratio = contrast(edge, dimmed);
            EXPECT_GE(ratio, kControl) << (dark ? "dark" : "light") << ": the dialog's edge "
                                       << edge.name().toStdString() << " on " << surface << " dimmed, "
                                       << dimmed.name().toStdString() << ", is " << ratio << ":1";
        }
    }
}

}  // namespace

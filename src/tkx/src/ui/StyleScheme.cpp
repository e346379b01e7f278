/*
 * Fills the colours and image URLs that pages bind to from one of two tables, and works out text
 * sizes that stay readable when a page is scaled. Each table pairs a property's generated setter
 * with a value written as text, and both go through one routine that assigns the rows and then
 * reports the change once as a whole. The property list in the header drives the rest: it is
 * expanded here once to count the properties, which each table's length is checked against at
 * compile time, and once to read all their values for comparison. A new object starts with the
 * light palette, so its properties hold real values before anything reads them.
 */
#include "ui/StyleScheme.h"

#include <cmath>
#include <iterator>

namespace {

// Both arguments are dropped and each row of the list turns into +1. The list macro takes the name
// of another macro and applies it to every row, so whatever is passed must accept a type and a
// name. The helper is undefined again right after its single use.
#define TKX_STYLE_COUNT(Type, name) +1
// The leading 0 gives the chain of +1 terms something to start from: a list of three rows would
// read 0 +1 +1 +1, which is 3. It has to be a compile-time constant because the static_assert
// under each palette uses it. That check compares numbers of rows and not which properties they
// name, so a row copied for a new property needs its setter changed as well as its value.
constexpr std::size_t kPropertyCount = 0 TKX_STYLE_PROPERTIES(TKX_STYLE_COUNT);
#undef TKX_STYLE_COUNT

using S = StyleScheme;

}  // namespace

// One row of a palette: the setter of a property and its value, a colour or an image URL.
struct StyleScheme::PaletteValue {
    // The type of the setter chooses the constructor: the setter of a QColor property fits only
    // this one, and setImage keeps its null default. The constructors must stay non-explicit,
    // since the rows of the tables are written as bare braces and would not compile otherwise.
    constexpr PaletteValue(void (StyleScheme::*set)(const QColor&), const char* value) : setColor(set), value(value) {}
    // Chosen for the setter of a QString property; setColor stays null, and that null is what
    // apply() goes by. If a property's type in the header's list changes between colour and image,
    // its rows move to the other constructor by themselves, and only their text has to be adapted.
    // A third property type would need its own constructor and pointer here and its own branch in
    // apply().
    constexpr PaletteValue(void (StyleScheme::*set)(const QString&), const char* value) : setImage(set), value(value) {}

    // Of the two pointers a row has exactly one set, and the null default is what marks the other
    // kind. It points to a member function and not to the data member, so an assignment goes
    // through the setter with its equality check and its change signal.
    void (StyleScheme::*setColor)(const QColor&) = nullptr;
    // Called without a null check of its own when setColor is null, so a row must never be built
    // with both pointers empty.
    void (StyleScheme::*setImage)(const QString&) = nullptr;
    // Points at a string literal, which lives as long as the program, so nothing is copied or
    // freed. A colour is parsed only when the palette is applied, so the compiler does not notice
    // a misspelt one. With eight digits the first two are the opacity: "#99000000" is black at
    // 0x99 of 0xFF, that is 153 of 255 or 60 %.
    const char* value;
};

// Until this call the members are only value-initialised, that is invalid colours and empty
// strings. The signals it emits come before the creator of the object can have connected to them,
// so whoever needs the first values has to read them and not wait for styleChanged.
StyleScheme::StyleScheme(QObject* parent) : QObject(parent) { applyLightPalette(); }

// The comparison is made in design units, before scaling. At scale 0.8 the limit is 11 / 0.8 =
// 13.75: a text designed at 14 passes and stays 14, while one designed at 12 is raised to 14 and
// drawn at 14 * 0.8 = 11.2 pixels. At scale 1 the limit is 11, so 10 becomes 11 and 11.5 rounds to
// 12. The 1e-9 taken off before rounding up absorbs floating-point error: a quotient a hair above
// 20 would otherwise become 21.
int StyleScheme::textSize(double designed, double scale) const {
    // A text is drawn at its size times the scale, so dividing the limit by the scale gives the
    // smallest size allowed before scaling. The test keeps a zero or negative scale out of the
    // division; such a scale is treated like 1 and the limit stays at 11. The constant is an int,
    // but the division is done in double because scale is one.
    const double smallest = scale > 0 ? kSmallestTextSize / scale : kSmallestTextSize;
    // As a font rounds a size it is given; the smallest is rounded up.
    return designed >= smallest ? static_cast<int>(std::lround(designed))
                                : static_cast<int>(std::ceil(smallest - 1e-9));
}

// In both palettes every text colour stands at least 4.5:1 from the backgrounds the pages draw
// it on, and what shows a control and its state 3:1: a button's border, a switch's track and
// handle, the slider's track, a dialog's edge on the dimmed page (tests/screens/palette_contrast_test.cpp
// holds the pairs). The quiet greys, lilacs and oranges are as light or as dark as that allows.
// Texts are held to that from kSmallestTextSize pixels up, the smallest the pages draw. At that
// size a glyph is smoothed into its background and its strongest pixel reaches only 85 to 97 %
// of the contrast of the colour it is given, so the texts near the line stand at 5:1 or more as
// set to read at 4.5:1 as drawn (the pages' pictures are measured so): the dark palette's alert
// orange on the failure box and the chat's notes (the message editor's lilac), its sign-in tab
// not chosen, the light palette's description greys on a location row and on a device row under
// the pointer, its "Disconnect" on such a row, and its notice red on the home page.

void StyleScheme::applyDarkPalette() {
    // A palette reads as a table: one aligned column of values.
    // clang-format off
    static const PaletteValue palette[] = {
        {&S::set_bgColor,                            "#37365E"},
        {&S::set_primaryColor,                       "#2D2C4F"},
        {&S::set_linkColor,                          "#908FBF"},
        {&S::set_cursorColor,                        "#FFFFFF"},
        {&S::set_comboBoxPopupBorderColor,           "#908FBF"},
        {&S::set_comboBoxPopupItemTextColor,         "#FFFFFF"},
        {&S::set_comboBoxPopupSelectedItemTextColor, "#FF5B27"},
        {&S::set_comboBoxIndicatorColor,             "#FFFFFF"},
        {&S::set_comboBoxPopupItemBgColor,           "#454474"},
        {&S::set_comboBoxPopupSelectedItemBgColor,   "#575686"},
        {&S::set_tooltipImage,                       "qrc:/Resources/tooltip-dark.svg"},
        {&S::set_busyIndicatorImage,                 "qrc:/Resources/loader-dark.png"},
        {&S::set_backButtonColor,                    "#FFFFFF"},
        {&S::set_backButtonBgColor,                  "transparent"},
        {&S::set_backButtonHoverBgColor,             "#575686"},
        {&S::set_toolBarColor,                       "#454474"},
        {&S::set_toolBarTextColor,                   "#F5F2F0"},
        {&S::set_primaryTextColor,                   "#FCF9F6"},
        {&S::set_secondaryTextColor,                 "#BAB9DD"},
        {&S::set_descriptionTextColor,               "#EAE6E3"},
        {&S::set_importantTextColor,                 "#FFB9A3"},
        {&S::set_actionButtonTextColor,              "#FCF9F6"},
        {&S::set_actionButtonBgColor,                "transparent"},
        {&S::set_actionButtonBorderColor,            "#FF5B27"},
        {&S::set_actionButtonHoverTextColor,         "#FCF9F6"},
        {&S::set_actionButtonHoverBgColor,           "#575686"},
        {&S::set_actionButtonHoverBorderColor,       "#FF5B27"},
        {&S::set_textEditTextColor,                  "#FCF9F6"},
        {&S::set_textEditPlaceholderColor,           "#EAE6E3"},
        {&S::set_textEditBorderColor,                "#9A99C8"},
        {&S::set_textEditBorderWarningColor,         "#FFAD93"},
        {&S::set_textEditSelectionColor,             "#908FBF"},
        {&S::set_borderColor,                        "#6B6B9E"},
        {&S::set_sliderBackgroundColor,              "#D2D0CA"},
        {&S::set_tooltipBgColor,                     "#454474"},
        {&S::set_tooltipTextColor,                   "#FCF9F6"},
        {&S::set_mainPageImage,                      "qrc:/drawer/dark/on-button.svg"},
        {&S::set_subscriptionPageImage,              "qrc:/drawer/dark/card.svg"},
        {&S::set_sharePageImage,                     "qrc:/drawer/dark/share.svg"},
        {&S::set_giftPageImage,                      "qrc:/drawer/dark/gift.svg"},
        {&S::set_settingsPageImage,                  "qrc:/drawer/dark/settings.svg"},
        {&S::set_accountPageImage,                   "qrc:/drawer/dark/user.svg"},
        {&S::set_devicesPageImage,                   "qrc:/drawer/dark/mobile.svg"},
        {&S::set_promoPageImage,                     "qrc:/drawer/dark/promo.svg"},
        {&S::set_faqPageImage,                       "qrc:/drawer/dark/message-question.svg"},
        {&S::set_supportPageImage,                   "qrc:/drawer/dark/message.svg"},
        {&S::set_aboutPageImage,                     "qrc:/drawer/dark/security.svg"},
        {&S::set_logoutPageImage,                    "qrc:/drawer/dark/logout.svg"},
        {&S::set_drawerItemBgColor,                  "transparent"},
        {&S::set_drawerItemBgHoverColor,             "#454474"},
        {&S::set_homeBgImage,                        "qrc:/Resources/world-dark.svg"},
        {&S::set_homeButtonBgColor,                  "#575686"},
        {&S::set_homeButtonBgHoverColor,             "#454474"},
        {&S::set_locationButtonTextColor,            "#FCF9F6"},
        {&S::set_subscriptionPaidTextColor,          "#EAE6E3"},
        {&S::set_burgerColor,                        "#F1EEE9"},
        {&S::set_connectSwitchConnectedColor,        "#E3461A"},
        {&S::set_connectSwitchDisconnectedColor,     "#807FB0"},
        {&S::set_connectSwitchHandleColor,           "#FCF9F6"},
        {&S::set_locationsBgColor,                   "#2D2C4F"},
        {&S::set_locationBgColor,                    "#f1efe9"},
        {&S::set_locationBgHoverColor,               "#575686"},
        {&S::set_locationCheckImage,                 "qrc:/Resources/tick-dark.svg"},
        {&S::set_searchImage,                        "qrc:/Resources/search-dark.svg"},
        {&S::set_loginSecondaryTextColor,            "#C1C0E2"},
        {&S::set_tabBarBgColor,                      "#454474"},
        {&S::set_tabBarHighlightBorderColor,         "#454474"},
        {&S::set_tabButtonActiveColor,               "#575686"},
        {&S::set_logoShadowColor,                    "#2D2C4F"},
        {&S::set_showPasswordButtonImage,            "qrc:/Resources/eye-dark.svg"},
        {&S::set_dontShowPasswordButtonImage,        "qrc:/Resources/eye-slash-dark.svg"},
        {&S::set_secondaryButtonColor,               "#BAB9DD"},
        {&S::set_secondaryButtonHoverColor,          "#FCF9F6"},
        {&S::set_loginTextEditCursorColor,           "#908FBF"},
        {&S::set_loginTextSelectionColor,            "#908FBF"},
        {&S::set_delimiterLineColor,                 "#908FBF"},
        {&S::set_preferencesBlockBgColor,            "#454474"},
        {&S::set_switchEnabledCheckedColor,          "#FF6A3A"},
        {&S::set_switchUncheckedColor,               "#D2D0CA"},
        {&S::set_arrowDropDownLeft,                  "qrc:/Resources/arrow-drop-down-dark.svg"},
        {&S::set_aboutLinkColor,                     "#FFA285"},
        {&S::set_greetingMessageBgColor,             "#575686"},
        {&S::set_myMessageBgColor,                   "#575686"},
        {&S::set_companionMessageBgColor,            "#575686"},
        {&S::set_myMessageTextColor,                 "#FCF9F6"},
        {&S::set_companionMessageTextColor,          "#FCF9F6"},
        {&S::set_chatTextEditBgColor,                "#4A4979"},
        {&S::set_sendButtonImage,                    "qrc:/Resources/send-button-dark.svg"},
        {&S::set_chatTextEditTextColor,              "#FFFFFF"},
        {&S::set_chatTextEditPlaceholderColor,       "#FFFFFF"},
        {&S::set_devicesDescriptionTextColor,        "#EAE6E3"},
        {&S::set_devicesDescriptionBgColor,          "#37365E"},
        {&S::set_deviceKindTextColor,                "#F5F2F0"},
        {&S::set_deviceDelegateBgColor,              "#2D2C4F"},
        {&S::set_deviceDelegateHoverBgColor,         "#454474"},
        {&S::set_deviceKickButtonBgColor,            "#FFA285"},
        {&S::set_deviceKickButtonHoverBgColor,       "#FFC4B0"},
        {&S::set_androidImage,                       "qrc:/Resources/platforms/dark/android.svg"},
        {&S::set_apkImage,                           "qrc:/Resources/platforms/dark/apk.svg"},
        {&S::set_appleTvImage,                       "qrc:/Resources/platforms/dark/apple-tv.svg"},
        {&S::set_appleImage,                         "qrc:/Resources/platforms/dark/apple.svg"},
        {&S::set_linuxImage,                         "qrc:/Resources/platforms/dark/linux.svg"},
        {&S::set_macosImage,                         "qrc:/Resources/platforms/dark/macos.svg"},
        {&S::set_pluginImage,                        "qrc:/Resources/platforms/dark/plugin.svg"},
        {&S::set_routerImage,                        "qrc:/Resources/platforms/dark/router.svg"},
        {&S::set_windowsImage,                       "qrc:/Resources/platforms/dark/windows.svg"},
        {&S::set_dialogBgColor,                      "#45416F"},
        {&S::set_dialogBorderColor,                  "#BAB9DD"},
        {&S::set_dialogDimColor,                     "#99000000"},
        {&S::set_dialogTextColor,                    "#F1EEE9"},
        {&S::set_dialogButtonTextColor,              "#FFA285"},
        {&S::set_dialogButtonTextHoverColor,         "#FFC4B0"},
    };
    // clang-format on
    static_assert(std::size(palette) == kPropertyCount, "the dark palette sets every property");
    // The array is passed as a pointer, so its length has to go with it. Rows are assigned from
    // top to bottom, and since each carries its own setter, their order need not follow the
    // header's list for the values to land in the right properties.
    apply(palette, std::size(palette), "DARK");
}

// Has to set every property and not only those that differ in spirit from the dark palette: a
// switch clears nothing first, so a property left out would keep its dark value. Some values are
// the same in both tables, such as the connected switch's "#E3461A" and the location background's
// "#f1efe9"; their setters find nothing to change on a switch and emit no signal of their own.
void StyleScheme::applyLightPalette() {
    // A palette reads as a table: one aligned column of values.
    // clang-format off
    static const PaletteValue palette[] = {
        {&S::set_bgColor,                            "#F5F2F0"},
        {&S::set_primaryColor,                       "#EAE6E3"},
        {&S::set_linkColor,                          "#7D7874"},
        {&S::set_cursorColor,                        "#E33237"},
        {&S::set_comboBoxPopupBorderColor,           "#d4cac7"},
        {&S::set_comboBoxPopupItemTextColor,         "#2D2C4F"},
        {&S::set_comboBoxPopupSelectedItemTextColor, "#E33237"},
        {&S::set_comboBoxIndicatorColor,             "#9A928F"},
        {&S::set_comboBoxPopupItemBgColor,           "#FFFFFF"},
        {&S::set_comboBoxPopupSelectedItemBgColor,   "#EAE6E3"},
        {&S::set_tooltipImage,                       "qrc:/Resources/tooltip-light.svg"},
        {&S::set_busyIndicatorImage,                 "qrc:/Resources/loader-light.png"},
        {&S::set_backButtonColor,                    "#37365E"},
        {&S::set_backButtonBgColor,                  "transparent"},
        {&S::set_backButtonHoverBgColor,             "#DEDAD7"},
        {&S::set_toolBarColor,                       "#CCC8C5"},
        {&S::set_toolBarTextColor,                   "#37365E"},
        {&S::set_primaryTextColor,                   "#2D2C4F"},
        {&S::set_secondaryTextColor,                 "#37365E"},
        {&S::set_descriptionTextColor,               "#55514D"},
        {&S::set_importantTextColor,                 "#C41E24"},
        {&S::set_actionButtonTextColor,              "#B23A0A"},
        {&S::set_actionButtonBgColor,                "transparent"},
        {&S::set_actionButtonBorderColor,            "#E3461A"},
        {&S::set_actionButtonHoverTextColor,         "#B23A0A"},
        {&S::set_actionButtonHoverBgColor,           "#FCF9F6"},
        {&S::set_actionButtonHoverBorderColor,       "#E3461A"},
        {&S::set_textEditTextColor,                  "#2D2C4F"},
        {&S::set_textEditPlaceholderColor,           "#37365E"},
        {&S::set_textEditBorderColor,                "#8C8782"},
        {&S::set_textEditBorderWarningColor,         "#B51B21"},
        {&S::set_textEditSelectionColor,             "#FF5B27"},
        {&S::set_borderColor,                        "#D1D0CE"},
        {&S::set_sliderBackgroundColor,              "#8C8782"},
        {&S::set_tooltipBgColor,                     "#F5F2F0"},
        {&S::set_tooltipTextColor,                   "#625E5B"},
        {&S::set_mainPageImage,                      "qrc:/drawer/light/on-button.svg"},
        {&S::set_subscriptionPageImage,              "qrc:/drawer/light/card.svg"},
        {&S::set_sharePageImage,                     "qrc:/drawer/light/share.svg"},
        {&S::set_giftPageImage,                      "qrc:/drawer/light/gift.svg"},
        {&S::set_settingsPageImage,                  "qrc:/drawer/light/settings.svg"},
        {&S::set_accountPageImage,                   "qrc:/drawer/light/user.svg"},
        {&S::set_devicesPageImage,                   "qrc:/drawer/light/mobile.svg"},
        {&S::set_promoPageImage,                     "qrc:/drawer/light/promo.svg"},
        {&S::set_faqPageImage,                       "qrc:/drawer/light/message-question.svg"},
        {&S::set_supportPageImage,                   "qrc:/drawer/light/message.svg"},
        {&S::set_aboutPageImage,                     "qrc:/drawer/light/security.svg"},
        {&S::set_logoutPageImage,                    "qrc:/drawer/light/logout.svg"},
        {&S::set_drawerItemBgColor,                  "transparent"},
        {&S::set_drawerItemBgHoverColor,             "#E3E0DD"},
        {&S::set_homeBgImage,                        "qrc:/Resources/world.svg"},
        {&S::set_homeButtonBgColor,                  "#F5F2F0"},
        {&S::set_homeButtonBgHoverColor,             "#E3E0DD"},
        {&S::set_locationButtonTextColor,            "#2D2C4F"},
        {&S::set_subscriptionPaidTextColor,          "#625E5B"},
        {&S::set_burgerColor,                        "#1D1D21"},
        {&S::set_connectSwitchConnectedColor,        "#E3461A"},
        {&S::set_connectSwitchDisconnectedColor,     "#454474"},
        {&S::set_connectSwitchHandleColor,           "#FCF9F6"},
        {&S::set_locationsBgColor,                   "#F5F2F0"},
        {&S::set_locationBgColor,                    "#f1efe9"},
        {&S::set_locationBgHoverColor,               "#E3E0DD"},
        {&S::set_locationCheckImage,                 "qrc:/Resources/tick-light.svg"},
        {&S::set_searchImage,                        "qrc:/Resources/search-light.svg"},
        {&S::set_loginSecondaryTextColor,            "#625E5B"},
        {&S::set_tabBarBgColor,                      "#EAE6E3"},
        {&S::set_tabBarHighlightBorderColor,         "#EAE6E3"},
        {&S::set_tabButtonActiveColor,               "#FCF9F6"},
        {&S::set_logoShadowColor,                    "#e9ded9"},
        {&S::set_showPasswordButtonImage,            "qrc:/Resources/eye.svg"},
        {&S::set_dontShowPasswordButtonImage,        "qrc:/Resources/eye-slash.svg"},
        {&S::set_secondaryButtonColor,               "#B23A0A"},
        {&S::set_secondaryButtonHoverColor,          "#9A3412"},
        {&S::set_loginTextEditCursorColor,           "#FF5B27"},
        {&S::set_loginTextSelectionColor,            "#FF5B27"},
        {&S::set_delimiterLineColor,                 "#CCC8C5"},
        {&S::set_preferencesBlockBgColor,            "#FFFFFF"},
        {&S::set_switchEnabledCheckedColor,          "#FF5B27"},
        {&S::set_switchUncheckedColor,               "#8C8782"},
        {&S::set_arrowDropDownLeft,                  "qrc:/Resources/arrow-drop-down-light.svg"},
        {&S::set_aboutLinkColor,                     "#C41E24"},
        {&S::set_greetingMessageBgColor,             "#FFFFFF"},
        {&S::set_myMessageBgColor,                   "#5E6873"},
        {&S::set_companionMessageBgColor,            "#FFFFFF"},
        {&S::set_myMessageTextColor,                 "#FFFFFF"},
        {&S::set_companionMessageTextColor,          "#5E6873"},
        {&S::set_chatTextEditBgColor,                "#FFFFFF"},
        {&S::set_sendButtonImage,                    "qrc:/Resources/send-button-light.svg"},
        {&S::set_chatTextEditTextColor,              "#2D2C4F"},
        {&S::set_chatTextEditPlaceholderColor,       "#37365E"},
        {&S::set_devicesDescriptionTextColor,        "#55514D"},
        {&S::set_devicesDescriptionBgColor,          "#EAE6E3"},
        {&S::set_deviceKindTextColor,                "#37365E"},
        {&S::set_deviceDelegateBgColor,              "transparent"},
        {&S::set_deviceDelegateHoverBgColor,         "#E3E0DD"},
        {&S::set_deviceKickButtonBgColor,            "#A8360A"},
        {&S::set_deviceKickButtonHoverBgColor,       "#8C2F10"},
        {&S::set_androidImage,                       "qrc:/Resources/platforms/light/android.svg"},
        {&S::set_apkImage,                           "qrc:/Resources/platforms/light/apk.svg"},
        {&S::set_appleTvImage,                       "qrc:/Resources/platforms/light/apple-tv.svg"},
        {&S::set_appleImage,                         "qrc:/Resources/platforms/light/apple.svg"},
        {&S::set_linuxImage,                         "qrc:/Resources/platforms/light/linux.svg"},
        {&S::set_macosImage,                         "qrc:/Resources/platforms/light/macos.svg"},
        {&S::set_pluginImage,                        "qrc:/Resources/platforms/light/plugin.svg"},
        {&S::set_routerImage,                        "qrc:/Resources/platforms/light/router.svg"},
        {&S::set_windowsImage,                       "qrc:/Resources/platforms/light/windows.svg"},
        {&S::set_dialogBgColor,                      "#FFFFFF"},
        {&S::set_dialogBorderColor,                  "#FFFFFF"},
        {&S::set_dialogDimColor,                     "#99303030"},
        {&S::set_dialogTextColor,                    "#000000"},
        {&S::set_dialogButtonTextColor,              "#B23A0A"},
        {&S::set_dialogButtonTextHoverColor,         "#9A3412"},
    };
    // clang-format on
    static_assert(std::size(palette) == kPropertyCount, "the light palette sets every property");
    // Reached from the constructor as well as on a later switch. The table is static, so it is set
    // up once and each further call only reads it again.
    apply(palette, std::size(palette), "LIGHT");
}

// Changes are announced on two levels. Each setter emits its property's own signal during the
// loop, when later rows still hold the old palette; styleChanged comes after the last row, when
// all values belong together. Code that combines several colours should therefore wait for
// styleChanged. The caller must pass at least count rows, which are read only during the call.
void StyleScheme::apply(const PaletteValue* values, std::size_t count, const char* name) {
    // Has to be taken before the first setter runs, or there would be nothing old to compare with.
    // The setters return nothing, so they cannot say whether they changed a value; comparing the
    // whole state before and after answers that for all of them. It also covers a property that
    // was written from outside since the last palette: applying the same palette again then puts
    // the value back and counts as a change.
    const QVariantList before = snapshot();
    // Set ahead of the loop, so a handler of a property's change signal already finds the new
    // palette's name. The name is not in the property list, so the snapshots do not contain it and
    // a new name alone does not lead to styleChanged.
    setObjectName(name);
    // Stops at the address one past the last row, so a count of zero assigns nothing and the two
    // snapshots come out equal.
    for (const PaletteValue* v = values; v != values + count; ++v) {
        // The stored text becomes a QColor or a QString only here, depending on which pointer the
        // row has set. The parentheses around this->*v->setColor are required, because a call
        // binds tighter than ->* does. The setter returns early on an equal value, so a repeated
        // palette runs through all rows without emitting a property signal.
        if (v->setColor) (this->*v->setColor)(QColor(v->value));
        else (this->*v->setImage)(QString(v->value));
    }
    // The window checks the system's theme twice a second: the same palette again is no change,
    // and what is rebuilt on a change (the device list's rows) stays as it is under the pointer.
    if (snapshot() != before) emit styleChanged();
}

// Copies the values, so later writes do not reach a list already taken. Both lists that apply()
// compares are built from the same macro and have the same length and order, so each property is
// compared with its own earlier value.
QVariantList StyleScheme::snapshot() const {
// fromValue wraps colours and strings in the same way, so the macro needs no case for either type
// and ignores its Type argument. It reads the private members directly, which works because it is
// expanded inside a member function. The comma at its end separates the rows.
#define TKX_STYLE_VALUE(Type, name) QVariant::fromValue(m_##name),
    // Expands to a braced list that begins with QVariant::fromValue(m_bgColor),
    // QVariant::fromValue(m_primaryColor), and ends in a comma after the last row, which a braced
    // list allows. A property added to the header's list joins the comparison without any edit
    // here.
    return {TKX_STYLE_PROPERTIES(TKX_STYLE_VALUE)};
#undef TKX_STYLE_VALUE
}

/*
 * Keeps the dark and the light look of the user interface and publishes the chosen one as
 * observable properties, colours as QColor and image paths as QString. Control runs one way:
 * applyDarkPalette or applyLightPalette hands its static table of strings to apply, which converts
 * each string, passes it to the setter of the same name and finishes with styleChanged. A setter
 * stores and signals only a real change, so a switch notifies just the properties whose values
 * differ. Each property appears in the struct, in both tables, in apply and as a setter, and the
 * tables are matched to the struct purely by position.
 */
#include "StyleScheme.h"

namespace {

// Colours that recur across both palettes.
const char* const kCCC8C5 = "#CCC8C5";
// The names repeat the digits of the value instead of naming a role, since one shade serves
// unrelated properties: k2D2C4F is primaryColor in the dark table but primaryTextColor in the
// light one. Editing a value here recolours every entry that uses the constant and makes its name
// untrue. To recolour a single property, change its entry in the table instead.
const char* const k7D7874 = "#7D7874";
const char* const k2D2C4F = "#2D2C4F";
const char* const kEAE6E3 = "#EAE6E3";
const char* const k1D1D21 = "#1D1D21";
const char* const k6B6B9E = "#6B6B9E";
const char* const kD1D0CE = "#D1D0CE";
const char* const k908FBF = "#908FBF";
// Only the dark table uses this shade, where it fills several hover backgrounds as well as resting
// ones such as homeButtonBgColor and chatTextEditBgColor. A change here leaves the light look as
// it is.
const char* const k575686 = "#575686";
const char* const kE3E0DD = "#E3E0DD";
const char* const k454474 = "#454474";
const char* const kF5F2F0 = "#F5F2F0";
// This accent appears in both tables, and some properties, such as connectSwitchConnectedColor and
// switchEnabledCheckedColor, take it in both. Changing it therefore alters the two looks together.
const char* const kFF5B27 = "#FF5B27";
// The dark table uses this red for two hover colours only, deviceKickButtonHoverBgColor and
// dialogButtonTextHoverColor. The light table also uses it at rest, for instance for cursorColor
// and textEditBorderWarningColor.
const char* const kE33237 = "#E33237";
const char* const k37365E = "#37365E";
const char* const kFCF9F6 = "#FCF9F6";
const char* const kFFFFFF = "#FFFFFF";

}  // namespace

// One palette: the value of every property, in property order.
struct StyleScheme::Palette {
    // The tables fill this struct by position and every field is a const char*, so the compiler
    // cannot notice two swapped values or a path in a colour's place. Too many values fail to
    // compile, while too few leave the last fields as null pointers. A new field needs its value
    // at the same position in both tables: if the value for primaryColor were left out, the one
    // for linkColor would land there and every later value would move up by one.
    const char* bgColor;
    const char* primaryColor;
    const char* linkColor;
    const char* cursorColor;
    const char* comboBoxPopupBorderColor;
    const char* comboBoxPopupItemTextColor;
    const char* comboBoxPopupSelectedItemTextColor;
    const char* comboBoxIndicatorColor;
    const char* comboBoxPopupItemBgColor;
    const char* comboBoxPopupSelectedItemBgColor;
    // Image fields sit among the colours with the same type, so only the conversion chosen in
    // apply tells them apart. A path passed to QColor would not parse and would give an invalid
    // colour.
    const char* tooltipImage;
    const char* busyIndicatorImage;
    const char* backButtonColor;
    // A colour field may hold any text QColor can parse, not just hex digits. Both tables put
    // "transparent" here, which becomes a colour with zero alpha.
    const char* backButtonBgColor;
    const char* backButtonHoverBgColor;
    const char* toolBarColor;
    const char* toolBarTextColor;
    const char* primaryTextColor;
    const char* secondaryTextColor;
    const char* descriptionTextColor;
    const char* importantTextColor;
    // The six action button fields follow one scheme in both tables: text and border share a
    // colour, the resting background is transparent, and hovering changes the background alone. In
    // the dark table text and border are k908FBF with k575686 as the hover background; in the
    // light table they are kFF5B27 with kFCF9F6.
    const char* actionButtonTextColor;
    const char* actionButtonBgColor;
    const char* actionButtonBorderColor;
    const char* actionButtonHoverTextColor;
    const char* actionButtonHoverBgColor;
    const char* actionButtonHoverBorderColor;
    const char* textEditTextColor;
    const char* textEditPlaceholderColor;
    const char* textEditBorderColor;
    const char* textEditBorderWarningColor;
    const char* textEditSelectionColor;
    const char* borderColor;
    const char* sliderBackgroundColor;
    const char* tooltipBgColor;
    const char* tooltipTextColor;
    // From here to logoutPageImage both tables use the same file names in the same order, under a
    // dark or a light folder. Some file names differ from the field they fill: accountPageImage
    // takes user.svg, devicesPageImage mobile.svg, faqPageImage message-question.svg,
    // supportPageImage message.svg and aboutPageImage security.svg. Match entries by position, not
    // by the look of the file name.
    const char* mainPageImage;
    const char* subscriptionPageImage;
    const char* sharePageImage;
    const char* giftPageImage;
    const char* settingsPageImage;
    const char* accountPageImage;
    const char* devicesPageImage;
    const char* promoPageImage;
    const char* faqPageImage;
    const char* supportPageImage;
    const char* aboutPageImage;
    const char* logoutPageImage;
    const char* drawerItemBgColor;
    const char* drawerItemBgHoverColor;
    const char* homeBgImage;
    const char* homeButtonBgColor;
    const char* homeButtonBgHoverColor;
    const char* locationButtonTextColor;
    const char* subscriptionPaidTextColor;
    const char* burgerColor;
    // The connected colour is the same in both tables, so only the disconnected colour and the
    // handle follow the palette: k908FBF and kCCC8C5 in the dark one, k454474 and kFCF9F6 in the
    // light one.
    const char* connectSwitchConnectedColor;
    const char* connectSwitchDisconnectedColor;
    const char* connectSwitchHandleColor;
    const char* locationsBgColor;
    const char* locationBgColor;
    const char* locationBgHoverColor;
    const char* locationCheckImage;
    const char* searchImage;
    const char* loginSecondaryTextColor;
    // The bar background and the highlight border after it hold equal values within each table,
    // k454474 in the dark one and kEAE6E3 in the light one. They are still separate properties, so
    // a change meant for both has to be made twice per table.
    const char* tabBarBgColor;
    const char* tabBarHighlightBorderColor;
    const char* tabButtonActiveColor;
    const char* logoShadowColor;
    const char* showPasswordButtonImage;
    const char* dontShowPasswordButtonImage;
    const char* secondaryButtonColor;
    const char* secondaryButtonHoverColor;
    const char* loginTextEditCursorColor;
    const char* loginTextSelectionColor;
    const char* delimiterLineColor;
    const char* preferencesBlockBgColor;
    const char* switchEnabledCheckedColor;
    // This is an image path although its name lacks the Image ending that the other path fields
    // carry. It has to go through QString in apply, not QColor.
    const char* arrowDropDownLeft;
    const char* aboutLinkColor;
    // The chat colours have to be read in pairs. In the light table the two message kinds mirror
    // each other: my messages are kFFFFFF text on "#7f8994", the companion's are "#7f8994" text on
    // kFFFFFF. In the dark table both kinds use kFCF9F6 on k575686, so there the background does
    // not tell them apart. Changing a background without its text colour can make messages hard to
    // read.
    const char* greetingMessageBgColor;
    const char* myMessageBgColor;
    const char* companionMessageBgColor;
    const char* myMessageTextColor;
    const char* companionMessageTextColor;
    const char* chatTextEditBgColor;
    const char* sendButtonImage;
    const char* chatTextEditTextColor;
    const char* chatTextEditPlaceholderColor;
    const char* devicesDescriptionTextColor;
    const char* devicesDescriptionBgColor;
    const char* deviceKindTextColor;
    const char* deviceDelegateBgColor;
    const char* deviceDelegateHoverBgColor;
    const char* deviceKickButtonBgColor;
    const char* deviceKickButtonHoverBgColor;
    // The nine platform icons up to windowsImage use identical file names in both tables and
    // differ only in the dark or light folder. A new icon therefore needs a file in each of the
    // two folders.
    const char* androidImage;
    const char* apkImage;
    const char* appleTvImage;
    const char* appleImage;
    const char* linuxImage;
    const char* macosImage;
    const char* pluginImage;
    const char* routerImage;
    const char* windowsImage;
    const char* dialogBgColor;
    const char* dialogTextColor;
    const char* dialogButtonTextColor;
    const char* dialogButtonTextHoverColor;
};

// The light look is the starting state, applied here so that the properties hold a complete
// palette once construction ends. Signals emitted during this call are not replayed to later
// connections, so code that connects afterwards has to read the current values itself instead of
// waiting for a first styleChanged.
StyleScheme::StyleScheme(QObject* parent) : QObject(parent) { applyLightPalette(); }

// Switches to the dark look. Calling it while that look is already in place emits no property
// signal for values that are unchanged, yet styleChanged still fires, because apply emits it
// without a condition.
void StyleScheme::applyDarkPalette() {
    // The table is static, so it is set up once and shared by later calls and by all instances. It
    // holds just pointers to string literals, which live as long as the program; the QColor and
    // QString objects are made anew on each apply. The entries carry no field names, so count from
    // the struct's first field when looking for one: the third value, k908FBF, is linkColor.
    static const Palette palette{
        k37365E,
        k2D2C4F,
        k908FBF,
        kFFFFFF,
        k908FBF,
        kFFFFFF,
        kFF5B27,
        kFFFFFF,
        k454474,
        k575686,
        "qrc:/Resources/tooltip-dark.svg",
        "qrc:/Resources/loader-dark.png",
        kFFFFFF,
        "transparent",
        k575686,
        k454474,
        kF5F2F0,
        kFCF9F6,
        k908FBF,
        kEAE6E3,
        kFF5B27,
        k908FBF,
        "transparent",
        k908FBF,
        k908FBF,
        k575686,
        k908FBF,
        kFCF9F6,
        kEAE6E3,
        k454474,
        kFF5B27,
        k908FBF,
        k6B6B9E,
        kFF5B27,
        k454474,
        kFCF9F6,
        "qrc:/drawer/dark/on-button.svg",
        "qrc:/drawer/dark/card.svg",
        "qrc:/drawer/dark/share.svg",
        "qrc:/drawer/dark/gift.svg",
        "qrc:/drawer/dark/settings.svg",
        "qrc:/drawer/dark/user.svg",
        "qrc:/drawer/dark/mobile.svg",
        "qrc:/drawer/dark/promo.svg",
        "qrc:/drawer/dark/message-question.svg",
        "qrc:/drawer/dark/message.svg",
        "qrc:/drawer/dark/security.svg",
        "qrc:/drawer/dark/logout.svg",
        "transparent",
        k454474,
        "qrc:/Resources/world-dark.svg",
        k575686,
        k454474,
        kFCF9F6,
        k908FBF,
        "#F1EEE9",
        kFF5B27,
        k908FBF,
        kCCC8C5,
        k2D2C4F,
        "#f1efe9",
        k575686,
        "qrc:/Resources/tick-dark.svg",
        "qrc:/Resources/search-dark.svg",
        k908FBF,
        k454474,
        k454474,
        k575686,
        k2D2C4F,
        "qrc:/Resources/eye-dark.svg",
        "qrc:/Resources/eye-slash-dark.svg",
        k908FBF,
        k575686,
        k908FBF,
        k908FBF,
        k908FBF,
        k454474,
        kFF5B27,
        "qrc:/Resources/arrow-drop-down-dark.svg",
        kFF5B27,
        k908FBF,
        k575686,
        k575686,
        kFCF9F6,
        kFCF9F6,
        k575686,
        "qrc:/Resources/send-button-dark.svg",
        kFFFFFF,
        kFFFFFF,
        kCCC8C5,
        k37365E,
        kF5F2F0,
        k2D2C4F,
        k575686,
        kFF5B27,
        kE33237,
        "qrc:/Resources/platforms/dark/android.svg",
        "qrc:/Resources/platforms/dark/apk.svg",
        "qrc:/Resources/platforms/dark/apple-tv.svg",
        "qrc:/Resources/platforms/dark/apple.svg",
        "qrc:/Resources/platforms/dark/linux.svg",
        "qrc:/Resources/platforms/dark/macos.svg",
        "qrc:/Resources/platforms/dark/plugin.svg",
        "qrc:/Resources/platforms/dark/router.svg",
        "qrc:/Resources/platforms/dark/windows.svg",
        "#45416F",
        "#F1EEE9",
        kFF5B27,
        kE33237,
    };
    // The name passed along becomes the object name, and it is the only mark of the active palette
    // that this code sets. Anything that compares objectName has to use this exact upper-case
    // text.
    apply(palette, "DARK");
}

// Switches to the light look; the constructor also uses it for the initial state. It replaces
// every palette property, so a colour set earlier through a single setter does not survive the
// call.
void StyleScheme::applyLightPalette() {
    // Values without a shared constant are written in place, and the case of their hex digits
    // makes no difference to QColor. The file names follow no single rule: tooltip-light.svg has a
    // suffix, but world.svg, eye.svg and eye-slash.svg have none, while their dark counterparts
    // end in -dark. A path can therefore not be derived from the palette name and has to be
    // spelled out.
    static const Palette palette{
        kF5F2F0,
        kEAE6E3,
        k7D7874,
        kE33237,
        "#d4cac7",
        k2D2C4F,
        kE33237,
        "#9A928F",
        kFFFFFF,
        kEAE6E3,
        "qrc:/Resources/tooltip-light.svg",
        "qrc:/Resources/loader-light.png",
        k37365E,
        "transparent",
        "#DEDAD7",
        kCCC8C5,
        k37365E,
        k2D2C4F,
        k37365E,
        k7D7874,
        kE33237,
        kFF5B27,
        "transparent",
        kFF5B27,
        kFF5B27,
        kFCF9F6,
        kFF5B27,
        k2D2C4F,
        k37365E,
        kCCC8C5,
        kE33237,
        kFF5B27,
        kD1D0CE,
        kFF5B27,
        kF5F2F0,
        k7D7874,
        "qrc:/drawer/light/on-button.svg",
        "qrc:/drawer/light/card.svg",
        "qrc:/drawer/light/share.svg",
        "qrc:/drawer/light/gift.svg",
        "qrc:/drawer/light/settings.svg",
        "qrc:/drawer/light/user.svg",
        "qrc:/drawer/light/mobile.svg",
        "qrc:/drawer/light/promo.svg",
        "qrc:/drawer/light/message-question.svg",
        "qrc:/drawer/light/message.svg",
        "qrc:/drawer/light/security.svg",
        "qrc:/drawer/light/logout.svg",
        "transparent",
        kE3E0DD,
        "qrc:/Resources/world.svg",
        kF5F2F0,
        kE3E0DD,
        k2D2C4F,
        k7D7874,
        k1D1D21,
        kFF5B27,
        k454474,
        kFCF9F6,
        kF5F2F0,
        "#f1efe9",
        "#dddddb",
        "qrc:/Resources/tick-light.svg",
        "qrc:/Resources/search-light.svg",
        k7D7874,
        kEAE6E3,
        kEAE6E3,
        kFCF9F6,
        "#e9ded9",
        "qrc:/Resources/eye.svg",
        "qrc:/Resources/eye-slash.svg",
        kFF5B27,
        kE33237,
        kFF5B27,
        kFF5B27,
        kCCC8C5,
        kFFFFFF,
        kFF5B27,
        "qrc:/Resources/arrow-drop-down-light.svg",
        kE33237,
        kFFFFFF,
        "#7f8994",
        kFFFFFF,
        kFFFFFF,
        "#7f8994",
        kFFFFFF,
        "qrc:/Resources/send-button-light.svg",
        k2D2C4F,
        k37365E,
        k7D7874,
        kEAE6E3,
        k37365E,
        "transparent",
        kE3E0DD,
        kFF5B27,
        kE33237,
        "qrc:/Resources/platforms/light/android.svg",
        "qrc:/Resources/platforms/light/apk.svg",
        "qrc:/Resources/platforms/light/apple-tv.svg",
        "qrc:/Resources/platforms/light/apple.svg",
        "qrc:/Resources/platforms/light/linux.svg",
        "qrc:/Resources/platforms/light/macos.svg",
        "qrc:/Resources/platforms/light/plugin.svg",
        "qrc:/Resources/platforms/light/router.svg",
        "qrc:/Resources/platforms/light/windows.svg",
        kFFFFFF,
        "#000000",
        kFF5B27,
        kE33237,
    };
    // As with the dark palette, the name is set even if no value changes. Calling a setter
    // directly afterwards leaves it at "LIGHT", so the name tells which palette was applied last,
    // not that every property still matches it.
    apply(palette, "LIGHT");
}

// Copies a whole palette into the properties, one setter call per field in struct order. A field
// without a line here would keep its old value through every switch, with nothing to report it at
// compile time. Directly connected slots run inside this call, so they should not switch palettes
// on a property signal. If a bgColorChanged slot applied LIGHT during a switch to DARK, this
// loop-free sequence would then go on with the dark primaryColor, leaving a light background, dark
// values elsewhere and the name "LIGHT".
void StyleScheme::apply(const Palette& p, const char* name) {
    // The name is set before any property, so a slot that reacts to the first colour signal and
    // reads objectName already sees the new palette's name.
    setObjectName(name);
    // From this call until the last setter the object holds a mixture of two palettes. A slot
    // directly connected to bgColorChanged reads the new bgColor but still the old primaryColor,
    // so work that needs several matching colours belongs on styleChanged.
    set_bgColor(QColor(p.bgColor));
    set_primaryColor(QColor(p.primaryColor));
    set_linkColor(QColor(p.linkColor));
    set_cursorColor(QColor(p.cursorColor));
    set_comboBoxPopupBorderColor(QColor(p.comboBoxPopupBorderColor));
    set_comboBoxPopupItemTextColor(QColor(p.comboBoxPopupItemTextColor));
    set_comboBoxPopupSelectedItemTextColor(QColor(p.comboBoxPopupSelectedItemTextColor));
    set_comboBoxIndicatorColor(QColor(p.comboBoxIndicatorColor));
    set_comboBoxPopupItemBgColor(QColor(p.comboBoxPopupItemBgColor));
    set_comboBoxPopupSelectedItemBgColor(QColor(p.comboBoxPopupSelectedItemBgColor));
    // Image fields are turned into QString and only stored. Nothing here opens the resource, so a
    // misspelt path passes through without an error at this point.
    set_tooltipImage(QString(p.tooltipImage));
    set_busyIndicatorImage(QString(p.busyIndicatorImage));
    set_backButtonColor(QColor(p.backButtonColor));
    set_backButtonBgColor(QColor(p.backButtonBgColor));
    set_backButtonHoverBgColor(QColor(p.backButtonHoverBgColor));
    set_toolBarColor(QColor(p.toolBarColor));
    set_toolBarTextColor(QColor(p.toolBarTextColor));
    set_primaryTextColor(QColor(p.primaryTextColor));
    set_secondaryTextColor(QColor(p.secondaryTextColor));
    set_descriptionTextColor(QColor(p.descriptionTextColor));
    set_importantTextColor(QColor(p.importantTextColor));
    set_actionButtonTextColor(QColor(p.actionButtonTextColor));
    set_actionButtonBgColor(QColor(p.actionButtonBgColor));
    set_actionButtonBorderColor(QColor(p.actionButtonBorderColor));
    set_actionButtonHoverTextColor(QColor(p.actionButtonHoverTextColor));
    set_actionButtonHoverBgColor(QColor(p.actionButtonHoverBgColor));
    set_actionButtonHoverBorderColor(QColor(p.actionButtonHoverBorderColor));
    set_textEditTextColor(QColor(p.textEditTextColor));
    set_textEditPlaceholderColor(QColor(p.textEditPlaceholderColor));
    set_textEditBorderColor(QColor(p.textEditBorderColor));
    set_textEditBorderWarningColor(QColor(p.textEditBorderWarningColor));
    set_textEditSelectionColor(QColor(p.textEditSelectionColor));
    set_borderColor(QColor(p.borderColor));
    set_sliderBackgroundColor(QColor(p.sliderBackgroundColor));
    set_tooltipBgColor(QColor(p.tooltipBgColor));
    set_tooltipTextColor(QColor(p.tooltipTextColor));
    set_mainPageImage(QString(p.mainPageImage));
    set_subscriptionPageImage(QString(p.subscriptionPageImage));
    set_sharePageImage(QString(p.sharePageImage));
    set_giftPageImage(QString(p.giftPageImage));
    set_settingsPageImage(QString(p.settingsPageImage));
    set_accountPageImage(QString(p.accountPageImage));
    set_devicesPageImage(QString(p.devicesPageImage));
    set_promoPageImage(QString(p.promoPageImage));
    set_faqPageImage(QString(p.faqPageImage));
    set_supportPageImage(QString(p.supportPageImage));
    set_aboutPageImage(QString(p.aboutPageImage));
    set_logoutPageImage(QString(p.logoutPageImage));
    // Both tables give "transparent" here, so the setter finds equal colours on a palette switch
    // and stays silent. The hover colour on the next line does differ and is signalled.
    set_drawerItemBgColor(QColor(p.drawerItemBgColor));
    set_drawerItemBgHoverColor(QColor(p.drawerItemBgHoverColor));
    set_homeBgImage(QString(p.homeBgImage));
    set_homeButtonBgColor(QColor(p.homeButtonBgColor));
    set_homeButtonBgHoverColor(QColor(p.homeButtonBgHoverColor));
    set_locationButtonTextColor(QColor(p.locationButtonTextColor));
    set_subscriptionPaidTextColor(QColor(p.subscriptionPaidTextColor));
    set_burgerColor(QColor(p.burgerColor));
    set_connectSwitchConnectedColor(QColor(p.connectSwitchConnectedColor));
    set_connectSwitchDisconnectedColor(QColor(p.connectSwitchDisconnectedColor));
    set_connectSwitchHandleColor(QColor(p.connectSwitchHandleColor));
    set_locationsBgColor(QColor(p.locationsBgColor));
    set_locationBgColor(QColor(p.locationBgColor));
    set_locationBgHoverColor(QColor(p.locationBgHoverColor));
    set_locationCheckImage(QString(p.locationCheckImage));
    set_searchImage(QString(p.searchImage));
    set_loginSecondaryTextColor(QColor(p.loginSecondaryTextColor));
    set_tabBarBgColor(QColor(p.tabBarBgColor));
    set_tabBarHighlightBorderColor(QColor(p.tabBarHighlightBorderColor));
    set_tabButtonActiveColor(QColor(p.tabButtonActiveColor));
    set_logoShadowColor(QColor(p.logoShadowColor));
    set_showPasswordButtonImage(QString(p.showPasswordButtonImage));
    set_dontShowPasswordButtonImage(QString(p.dontShowPasswordButtonImage));
    set_secondaryButtonColor(QColor(p.secondaryButtonColor));
    set_secondaryButtonHoverColor(QColor(p.secondaryButtonHoverColor));
    set_loginTextEditCursorColor(QColor(p.loginTextEditCursorColor));
    set_loginTextSelectionColor(QColor(p.loginTextSelectionColor));
    set_delimiterLineColor(QColor(p.delimiterLineColor));
    set_preferencesBlockBgColor(QColor(p.preferencesBlockBgColor));
    set_switchEnabledCheckedColor(QColor(p.switchEnabledCheckedColor));
    // The conversion is QString because the field holds an SVG path, whatever its name suggests.
    set_arrowDropDownLeft(QString(p.arrowDropDownLeft));
    set_aboutLinkColor(QColor(p.aboutLinkColor));
    set_greetingMessageBgColor(QColor(p.greetingMessageBgColor));
    set_myMessageBgColor(QColor(p.myMessageBgColor));
    set_companionMessageBgColor(QColor(p.companionMessageBgColor));
    set_myMessageTextColor(QColor(p.myMessageTextColor));
    set_companionMessageTextColor(QColor(p.companionMessageTextColor));
    set_chatTextEditBgColor(QColor(p.chatTextEditBgColor));
    set_sendButtonImage(QString(p.sendButtonImage));
    set_chatTextEditTextColor(QColor(p.chatTextEditTextColor));
    set_chatTextEditPlaceholderColor(QColor(p.chatTextEditPlaceholderColor));
    set_devicesDescriptionTextColor(QColor(p.devicesDescriptionTextColor));
    set_devicesDescriptionBgColor(QColor(p.devicesDescriptionBgColor));
    set_deviceKindTextColor(QColor(p.deviceKindTextColor));
    set_deviceDelegateBgColor(QColor(p.deviceDelegateBgColor));
    set_deviceDelegateHoverBgColor(QColor(p.deviceDelegateHoverBgColor));
    set_deviceKickButtonBgColor(QColor(p.deviceKickButtonBgColor));
    set_deviceKickButtonHoverBgColor(QColor(p.deviceKickButtonHoverBgColor));
    set_androidImage(QString(p.androidImage));
    set_apkImage(QString(p.apkImage));
    set_appleTvImage(QString(p.appleTvImage));
    set_appleImage(QString(p.appleImage));
    set_linuxImage(QString(p.linuxImage));
    set_macosImage(QString(p.macosImage));
    set_pluginImage(QString(p.pluginImage));
    set_routerImage(QString(p.routerImage));
    set_windowsImage(QString(p.windowsImage));
    set_dialogBgColor(QColor(p.dialogBgColor));
    set_dialogTextColor(QColor(p.dialogTextColor));
    set_dialogButtonTextColor(QColor(p.dialogButtonTextColor));
    set_dialogButtonTextHoverColor(QColor(p.dialogButtonTextHoverColor));
    // Sent after all setters have run, so a listener sees one consistent palette. It is the signal
    // to use for repainting everything at once, and it also fires when the same palette is applied
    // again. A setter called on its own does not send it.
    emit styleChanged();
}

// The pattern for all setters below: compare, store, then signal. To add a property, repeat these
// steps with its own member and signal, and call the setter from apply.
void StyleScheme::set_bgColor(const QColor& value) {
    // Equal values end here without a signal. This keeps bindings from being evaluated for
    // nothing, and it stops recursion when a slot writes the same value back.
    if (m_bgColor == value) return;
    // The member is updated before the signal goes out, so a directly connected slot that reads
    // the property gets the new colour, not the previous one.
    m_bgColor = value;
    emit bgColorChanged(m_bgColor);
}

void StyleScheme::set_primaryColor(const QColor& value) {
    if (m_primaryColor == value) return;
    m_primaryColor = value;
    emit primaryColorChanged(m_primaryColor);
}

void StyleScheme::set_linkColor(const QColor& value) {
    if (m_linkColor == value) return;
    m_linkColor = value;
    emit linkColorChanged(m_linkColor);
}

void StyleScheme::set_cursorColor(const QColor& value) {
    if (m_cursorColor == value) return;
    m_cursorColor = value;
    emit cursorColorChanged(m_cursorColor);
}

void StyleScheme::set_comboBoxPopupBorderColor(const QColor& value) {
    if (m_comboBoxPopupBorderColor == value) return;
    m_comboBoxPopupBorderColor = value;
    emit comboBoxPopupBorderColorChanged(m_comboBoxPopupBorderColor);
}

void StyleScheme::set_comboBoxPopupItemTextColor(const QColor& value) {
    if (m_comboBoxPopupItemTextColor == value) return;
    m_comboBoxPopupItemTextColor = value;
    emit comboBoxPopupItemTextColorChanged(m_comboBoxPopupItemTextColor);
}

void StyleScheme::set_comboBoxPopupSelectedItemTextColor(const QColor& value) {
    if (m_comboBoxPopupSelectedItemTextColor == value) return;
    m_comboBoxPopupSelectedItemTextColor = value;
    emit comboBoxPopupSelectedItemTextColorChanged(m_comboBoxPopupSelectedItemTextColor);
}

void StyleScheme::set_comboBoxIndicatorColor(const QColor& value) {
    if (m_comboBoxIndicatorColor == value) return;
    m_comboBoxIndicatorColor = value;
    emit comboBoxIndicatorColorChanged(m_comboBoxIndicatorColor);
}

void StyleScheme::set_comboBoxPopupItemBgColor(const QColor& value) {
    if (m_comboBoxPopupItemBgColor == value) return;
    m_comboBoxPopupItemBgColor = value;
    emit comboBoxPopupItemBgColorChanged(m_comboBoxPopupItemBgColor);
}

void StyleScheme::set_comboBoxPopupSelectedItemBgColor(const QColor& value) {
    if (m_comboBoxPopupSelectedItemBgColor == value) return;
    m_comboBoxPopupSelectedItemBgColor = value;
    emit comboBoxPopupSelectedItemBgColorChanged(m_comboBoxPopupSelectedItemBgColor);
}

// For images the comparison is on the path text, case included. Replacing the picture behind an
// unchanged path would therefore not be signalled.
void StyleScheme::set_tooltipImage(const QString& value) {
    if (m_tooltipImage == value) return;
    m_tooltipImage = value;
    emit tooltipImageChanged(m_tooltipImage);
}

void StyleScheme::set_busyIndicatorImage(const QString& value) {
    if (m_busyIndicatorImage == value) return;
    m_busyIndicatorImage = value;
    emit busyIndicatorImageChanged(m_busyIndicatorImage);
}

void StyleScheme::set_backButtonColor(const QColor& value) {
    if (m_backButtonColor == value) return;
    m_backButtonColor = value;
    emit backButtonColorChanged(m_backButtonColor);
}

// Both palettes supply "transparent", so after the first palette this setter signals only if some
// other caller has put a different colour here in between.
void StyleScheme::set_backButtonBgColor(const QColor& value) {
    if (m_backButtonBgColor == value) return;
    m_backButtonBgColor = value;
    emit backButtonBgColorChanged(m_backButtonBgColor);
}

void StyleScheme::set_backButtonHoverBgColor(const QColor& value) {
    if (m_backButtonHoverBgColor == value) return;
    m_backButtonHoverBgColor = value;
    emit backButtonHoverBgColorChanged(m_backButtonHoverBgColor);
}

void StyleScheme::set_toolBarColor(const QColor& value) {
    if (m_toolBarColor == value) return;
    m_toolBarColor = value;
    emit toolBarColorChanged(m_toolBarColor);
}

void StyleScheme::set_toolBarTextColor(const QColor& value) {
    if (m_toolBarTextColor == value) return;
    m_toolBarTextColor = value;
    emit toolBarTextColorChanged(m_toolBarTextColor);
}

void StyleScheme::set_primaryTextColor(const QColor& value) {
    if (m_primaryTextColor == value) return;
    m_primaryTextColor = value;
    emit primaryTextColorChanged(m_primaryTextColor);
}

void StyleScheme::set_secondaryTextColor(const QColor& value) {
    if (m_secondaryTextColor == value) return;
    m_secondaryTextColor = value;
    emit secondaryTextColorChanged(m_secondaryTextColor);
}

void StyleScheme::set_descriptionTextColor(const QColor& value) {
    if (m_descriptionTextColor == value) return;
    m_descriptionTextColor = value;
    emit descriptionTextColorChanged(m_descriptionTextColor);
}

void StyleScheme::set_importantTextColor(const QColor& value) {
    if (m_importantTextColor == value) return;
    m_importantTextColor = value;
    emit importantTextColorChanged(m_importantTextColor);
}

void StyleScheme::set_actionButtonTextColor(const QColor& value) {
    if (m_actionButtonTextColor == value) return;
    m_actionButtonTextColor = value;
    emit actionButtonTextColorChanged(m_actionButtonTextColor);
}

void StyleScheme::set_actionButtonBgColor(const QColor& value) {
    if (m_actionButtonBgColor == value) return;
    m_actionButtonBgColor = value;
    emit actionButtonBgColorChanged(m_actionButtonBgColor);
}

// The resting and the hover border are separate properties with equal values in each palette.
// Setting this one does not carry over to actionButtonHoverBorderColor.
void StyleScheme::set_actionButtonBorderColor(const QColor& value) {
    if (m_actionButtonBorderColor == value) return;
    m_actionButtonBorderColor = value;
    emit actionButtonBorderColorChanged(m_actionButtonBorderColor);
}

void StyleScheme::set_actionButtonHoverTextColor(const QColor& value) {
    if (m_actionButtonHoverTextColor == value) return;
    m_actionButtonHoverTextColor = value;
    emit actionButtonHoverTextColorChanged(m_actionButtonHoverTextColor);
}

void StyleScheme::set_actionButtonHoverBgColor(const QColor& value) {
    if (m_actionButtonHoverBgColor == value) return;
    m_actionButtonHoverBgColor = value;
    emit actionButtonHoverBgColorChanged(m_actionButtonHoverBgColor);
}

void StyleScheme::set_actionButtonHoverBorderColor(const QColor& value) {
    if (m_actionButtonHoverBorderColor == value) return;
    m_actionButtonHoverBorderColor = value;
    emit actionButtonHoverBorderColorChanged(m_actionButtonHoverBorderColor);
}

void StyleScheme::set_textEditTextColor(const QColor& value) {
    if (m_textEditTextColor == value) return;
    m_textEditTextColor = value;
    emit textEditTextColorChanged(m_textEditTextColor);
}

void StyleScheme::set_textEditPlaceholderColor(const QColor& value) {
    if (m_textEditPlaceholderColor == value) return;
    m_textEditPlaceholderColor = value;
    emit textEditPlaceholderColorChanged(m_textEditPlaceholderColor);
}

void StyleScheme::set_textEditBorderColor(const QColor& value) {
    if (m_textEditBorderColor == value) return;
    m_textEditBorderColor = value;
    emit textEditBorderColorChanged(m_textEditBorderColor);
}

void StyleScheme::set_textEditBorderWarningColor(const QColor& value) {
    if (m_textEditBorderWarningColor == value) return;
    m_textEditBorderWarningColor = value;
    emit textEditBorderWarningColorChanged(m_textEditBorderWarningColor);
}

void StyleScheme::set_textEditSelectionColor(const QColor& value) {
    if (m_textEditSelectionColor == value) return;
    m_textEditSelectionColor = value;
    emit textEditSelectionColorChanged(m_textEditSelectionColor);
}

void StyleScheme::set_borderColor(const QColor& value) {
    if (m_borderColor == value) return;
    m_borderColor = value;
    emit borderColorChanged(m_borderColor);
}

// kFF5B27 comes from both tables, so switching from light to dark returns at the comparison and
// sliderBackgroundColorChanged is not emitted. A listener that must notice every switch cannot
// rely on this signal.
void StyleScheme::set_sliderBackgroundColor(const QColor& value) {
    if (m_sliderBackgroundColor == value) return;
    m_sliderBackgroundColor = value;
    emit sliderBackgroundColorChanged(m_sliderBackgroundColor);
}

void StyleScheme::set_tooltipBgColor(const QColor& value) {
    if (m_tooltipBgColor == value) return;
    m_tooltipBgColor = value;
    emit tooltipBgColorChanged(m_tooltipBgColor);
}

void StyleScheme::set_tooltipTextColor(const QColor& value) {
    if (m_tooltipTextColor == value) return;
    m_tooltipTextColor = value;
    emit tooltipTextColorChanged(m_tooltipTextColor);
}

// Switching palettes changes the folder in the path, from qrc:/drawer/light/on-button.svg to
// qrc:/drawer/dark/on-button.svg, so the texts differ and the signal goes out although the file
// name is the same.
void StyleScheme::set_mainPageImage(const QString& value) {
    if (m_mainPageImage == value) return;
    m_mainPageImage = value;
    emit mainPageImageChanged(m_mainPageImage);
}

void StyleScheme::set_subscriptionPageImage(const QString& value) {
    if (m_subscriptionPageImage == value) return;
    m_subscriptionPageImage = value;
    emit subscriptionPageImageChanged(m_subscriptionPageImage);
}

void StyleScheme::set_sharePageImage(const QString& value) {
    if (m_sharePageImage == value) return;
    m_sharePageImage = value;
    emit sharePageImageChanged(m_sharePageImage);
}

void StyleScheme::set_giftPageImage(const QString& value) {
    if (m_giftPageImage == value) return;
    m_giftPageImage = value;
    emit giftPageImageChanged(m_giftPageImage);
}

void StyleScheme::set_settingsPageImage(const QString& value) {
    if (m_settingsPageImage == value) return;
    m_settingsPageImage = value;
    emit settingsPageImageChanged(m_settingsPageImage);
}

void StyleScheme::set_accountPageImage(const QString& value) {
    if (m_accountPageImage == value) return;
    m_accountPageImage = value;
    emit accountPageImageChanged(m_accountPageImage);
}

void StyleScheme::set_devicesPageImage(const QString& value) {
    if (m_devicesPageImage == value) return;
    m_devicesPageImage = value;
    emit devicesPageImageChanged(m_devicesPageImage);
}

void StyleScheme::set_promoPageImage(const QString& value) {
    if (m_promoPageImage == value) return;
    m_promoPageImage = value;
    emit promoPageImageChanged(m_promoPageImage);
}

void StyleScheme::set_faqPageImage(const QString& value) {
    if (m_faqPageImage == value) return;
    m_faqPageImage = value;
    emit faqPageImageChanged(m_faqPageImage);
}

void StyleScheme::set_supportPageImage(const QString& value) {
    if (m_supportPageImage == value) return;
    m_supportPageImage = value;
    emit supportPageImageChanged(m_supportPageImage);
}

void StyleScheme::set_aboutPageImage(const QString& value) {
    if (m_aboutPageImage == value) return;
    m_aboutPageImage = value;
    emit aboutPageImageChanged(m_aboutPageImage);
}

void StyleScheme::set_logoutPageImage(const QString& value) {
    if (m_logoutPageImage == value) return;
    m_logoutPageImage = value;
    emit logoutPageImageChanged(m_logoutPageImage);
}

void StyleScheme::set_drawerItemBgColor(const QColor& value) {
    if (m_drawerItemBgColor == value) return;
    m_drawerItemBgColor = value;
    emit drawerItemBgColorChanged(m_drawerItemBgColor);
}

void StyleScheme::set_drawerItemBgHoverColor(const QColor& value) {
    if (m_drawerItemBgHoverColor == value) return;
    m_drawerItemBgHoverColor = value;
    emit drawerItemBgHoverColorChanged(m_drawerItemBgHoverColor);
}

// The paths differ by suffix here, not by folder: world.svg for the light palette and
// world-dark.svg for the dark one.
void StyleScheme::set_homeBgImage(const QString& value) {
    if (m_homeBgImage == value) return;
    m_homeBgImage = value;
    emit homeBgImageChanged(m_homeBgImage);
}

void StyleScheme::set_homeButtonBgColor(const QColor& value) {
    if (m_homeButtonBgColor == value) return;
    m_homeButtonBgColor = value;
    emit homeButtonBgColorChanged(m_homeButtonBgColor);
}

void StyleScheme::set_homeButtonBgHoverColor(const QColor& value) {
    if (m_homeButtonBgHoverColor == value) return;
    m_homeButtonBgHoverColor = value;
    emit homeButtonBgHoverColorChanged(m_homeButtonBgHoverColor);
}

void StyleScheme::set_locationButtonTextColor(const QColor& value) {
    if (m_locationButtonTextColor == value) return;
    m_locationButtonTextColor = value;
    emit locationButtonTextColorChanged(m_locationButtonTextColor);
}

void StyleScheme::set_subscriptionPaidTextColor(const QColor& value) {
    if (m_subscriptionPaidTextColor == value) return;
    m_subscriptionPaidTextColor = value;
    emit subscriptionPaidTextColorChanged(m_subscriptionPaidTextColor);
}

void StyleScheme::set_burgerColor(const QColor& value) {
    if (m_burgerColor == value) return;
    m_burgerColor = value;
    emit burgerColorChanged(m_burgerColor);
}

void StyleScheme::set_connectSwitchConnectedColor(const QColor& value) {
    if (m_connectSwitchConnectedColor == value) return;
    m_connectSwitchConnectedColor = value;
    emit connectSwitchConnectedColorChanged(m_connectSwitchConnectedColor);
}

// Unlike the connected colour, this one differs between the palettes: a switch from light to dark
// replaces k454474 with k908FBF and is signalled.
void StyleScheme::set_connectSwitchDisconnectedColor(const QColor& value) {
    if (m_connectSwitchDisconnectedColor == value) return;
    m_connectSwitchDisconnectedColor = value;
    emit connectSwitchDisconnectedColorChanged(m_connectSwitchDisconnectedColor);
}

void StyleScheme::set_connectSwitchHandleColor(const QColor& value) {
    if (m_connectSwitchHandleColor == value) return;
    m_connectSwitchHandleColor = value;
    emit connectSwitchHandleColorChanged(m_connectSwitchHandleColor);
}

void StyleScheme::set_locationsBgColor(const QColor& value) {
    if (m_locationsBgColor == value) return;
    m_locationsBgColor = value;
    emit locationsBgColorChanged(m_locationsBgColor);
}

void StyleScheme::set_locationBgColor(const QColor& value) {
    if (m_locationBgColor == value) return;
    m_locationBgColor = value;
    emit locationBgColorChanged(m_locationBgColor);
}

void StyleScheme::set_locationBgHoverColor(const QColor& value) {
    if (m_locationBgHoverColor == value) return;
    m_locationBgHoverColor = value;
    emit locationBgHoverColorChanged(m_locationBgHoverColor);
}

void StyleScheme::set_locationCheckImage(const QString& value) {
    if (m_locationCheckImage == value) return;
    m_locationCheckImage = value;
    emit locationCheckImageChanged(m_locationCheckImage);
}

void StyleScheme::set_searchImage(const QString& value) {
    if (m_searchImage == value) return;
    m_searchImage = value;
    emit searchImageChanged(m_searchImage);
}

void StyleScheme::set_loginSecondaryTextColor(const QColor& value) {
    if (m_loginSecondaryTextColor == value) return;
    m_loginSecondaryTextColor = value;
    emit loginSecondaryTextColorChanged(m_loginSecondaryTextColor);
}

void StyleScheme::set_tabBarBgColor(const QColor& value) {
    if (m_tabBarBgColor == value) return;
    m_tabBarBgColor = value;
    emit tabBarBgColorChanged(m_tabBarBgColor);
}

void StyleScheme::set_tabBarHighlightBorderColor(const QColor& value) {
    if (m_tabBarHighlightBorderColor == value) return;
    m_tabBarHighlightBorderColor = value;
    emit tabBarHighlightBorderColorChanged(m_tabBarHighlightBorderColor);
}

void StyleScheme::set_tabButtonActiveColor(const QColor& value) {
    if (m_tabButtonActiveColor == value) return;
    m_tabButtonActiveColor = value;
    emit tabButtonActiveColorChanged(m_tabButtonActiveColor);
}

void StyleScheme::set_logoShadowColor(const QColor& value) {
    if (m_logoShadowColor == value) return;
    m_logoShadowColor = value;
    emit logoShadowColorChanged(m_logoShadowColor);
}

// This image and the one for dontShowPasswordButtonImage are stored and signalled separately.
// Between the two calls in apply a slot can see the new eye picture next to the old eye-slash
// picture.
void StyleScheme::set_showPasswordButtonImage(const QString& value) {
    if (m_showPasswordButtonImage == value) return;
    m_showPasswordButtonImage = value;
    emit showPasswordButtonImageChanged(m_showPasswordButtonImage);
}

void StyleScheme::set_dontShowPasswordButtonImage(const QString& value) {
    if (m_dontShowPasswordButtonImage == value) return;
    m_dontShowPasswordButtonImage = value;
    emit dontShowPasswordButtonImageChanged(m_dontShowPasswordButtonImage);
}

void StyleScheme::set_secondaryButtonColor(const QColor& value) {
    if (m_secondaryButtonColor == value) return;
    m_secondaryButtonColor = value;
    emit secondaryButtonColorChanged(m_secondaryButtonColor);
}

// The hover shade is not computed from secondaryButtonColor; it is a value of its own. In the
// light palette kFF5B27 turns to kE33237 on hover, in the dark one k908FBF turns to k575686, so
// changing the base colour calls for a look at this one too.
void StyleScheme::set_secondaryButtonHoverColor(const QColor& value) {
    if (m_secondaryButtonHoverColor == value) return;
    m_secondaryButtonHoverColor = value;
    emit secondaryButtonHoverColorChanged(m_secondaryButtonHoverColor);
}

void StyleScheme::set_loginTextEditCursorColor(const QColor& value) {
    if (m_loginTextEditCursorColor == value) return;
    m_loginTextEditCursorColor = value;
    emit loginTextEditCursorColorChanged(m_loginTextEditCursorColor);
}

void StyleScheme::set_loginTextSelectionColor(const QColor& value) {
    if (m_loginTextSelectionColor == value) return;
    m_loginTextSelectionColor = value;
    emit loginTextSelectionColorChanged(m_loginTextSelectionColor);
}

void StyleScheme::set_delimiterLineColor(const QColor& value) {
    if (m_delimiterLineColor == value) return;
    m_delimiterLineColor = value;
    emit delimiterLineColorChanged(m_delimiterLineColor);
}

void StyleScheme::set_preferencesBlockBgColor(const QColor& value) {
    if (m_preferencesBlockBgColor == value) return;
    m_preferencesBlockBgColor = value;
    emit preferencesBlockBgColorChanged(m_preferencesBlockBgColor);
}

void StyleScheme::set_switchEnabledCheckedColor(const QColor& value) {
    if (m_switchEnabledCheckedColor == value) return;
    m_switchEnabledCheckedColor = value;
    emit switchEnabledCheckedColorChanged(m_switchEnabledCheckedColor);
}

void StyleScheme::set_arrowDropDownLeft(const QString& value) {
    if (m_arrowDropDownLeft == value) return;
    m_arrowDropDownLeft = value;
    emit arrowDropDownLeftChanged(m_arrowDropDownLeft);
}

void StyleScheme::set_aboutLinkColor(const QColor& value) {
    if (m_aboutLinkColor == value) return;
    m_aboutLinkColor = value;
    emit aboutLinkColorChanged(m_aboutLinkColor);
}

void StyleScheme::set_greetingMessageBgColor(const QColor& value) {
    if (m_greetingMessageBgColor == value) return;
    m_greetingMessageBgColor = value;
    emit greetingMessageBgColorChanged(m_greetingMessageBgColor);
}

// The background is signalled before the matching myMessageTextColor is set, since apply calls
// this setter first. In a switch from light to dark a direct slot would for a moment see k575686
// behind kFFFFFF text, until the text becomes kFCF9F6.
void StyleScheme::set_myMessageBgColor(const QColor& value) {
    if (m_myMessageBgColor == value) return;
    m_myMessageBgColor = value;
    emit myMessageBgColorChanged(m_myMessageBgColor);
}

void StyleScheme::set_companionMessageBgColor(const QColor& value) {
    if (m_companionMessageBgColor == value) return;
    m_companionMessageBgColor = value;
    emit companionMessageBgColorChanged(m_companionMessageBgColor);
}

void StyleScheme::set_myMessageTextColor(const QColor& value) {
    if (m_myMessageTextColor == value) return;
    m_myMessageTextColor = value;
    emit myMessageTextColorChanged(m_myMessageTextColor);
}

void StyleScheme::set_companionMessageTextColor(const QColor& value) {
    if (m_companionMessageTextColor == value) return;
    m_companionMessageTextColor = value;
    emit companionMessageTextColorChanged(m_companionMessageTextColor);
}

void StyleScheme::set_chatTextEditBgColor(const QColor& value) {
    if (m_chatTextEditBgColor == value) return;
    m_chatTextEditBgColor = value;
    emit chatTextEditBgColorChanged(m_chatTextEditBgColor);
}

void StyleScheme::set_sendButtonImage(const QString& value) {
    if (m_sendButtonImage == value) return;
    m_sendButtonImage = value;
    emit sendButtonImageChanged(m_sendButtonImage);
}

void StyleScheme::set_chatTextEditTextColor(const QColor& value) {
    if (m_chatTextEditTextColor == value) return;
    m_chatTextEditTextColor = value;
    emit chatTextEditTextColorChanged(m_chatTextEditTextColor);
}

void StyleScheme::set_chatTextEditPlaceholderColor(const QColor& value) {
    if (m_chatTextEditPlaceholderColor == value) return;
    m_chatTextEditPlaceholderColor = value;
    emit chatTextEditPlaceholderColorChanged(m_chatTextEditPlaceholderColor);
}

void StyleScheme::set_devicesDescriptionTextColor(const QColor& value) {
    if (m_devicesDescriptionTextColor == value) return;
    m_devicesDescriptionTextColor = value;
    emit devicesDescriptionTextColorChanged(m_devicesDescriptionTextColor);
}

void StyleScheme::set_devicesDescriptionBgColor(const QColor& value) {
    if (m_devicesDescriptionBgColor == value) return;
    m_devicesDescriptionBgColor = value;
    emit devicesDescriptionBgColorChanged(m_devicesDescriptionBgColor);
}

void StyleScheme::set_deviceKindTextColor(const QColor& value) {
    if (m_deviceKindTextColor == value) return;
    m_deviceKindTextColor = value;
    emit deviceKindTextColorChanged(m_deviceKindTextColor);
}

// The light palette passes "transparent" and the dark one the opaque k2D2C4F. QColor's comparison
// includes alpha, so changes to and from transparency count as changes.
void StyleScheme::set_deviceDelegateBgColor(const QColor& value) {
    if (m_deviceDelegateBgColor == value) return;
    m_deviceDelegateBgColor = value;
    emit deviceDelegateBgColorChanged(m_deviceDelegateBgColor);
}

void StyleScheme::set_deviceDelegateHoverBgColor(const QColor& value) {
    if (m_deviceDelegateHoverBgColor == value) return;
    m_deviceDelegateHoverBgColor = value;
    emit deviceDelegateHoverBgColorChanged(m_deviceDelegateHoverBgColor);
}

// The button and its hover background take kFF5B27 and kE33237 in both palettes, so neither setter
// signals on a switch between them.
void StyleScheme::set_deviceKickButtonBgColor(const QColor& value) {
    if (m_deviceKickButtonBgColor == value) return;
    m_deviceKickButtonBgColor = value;
    emit deviceKickButtonBgColorChanged(m_deviceKickButtonBgColor);
}

void StyleScheme::set_deviceKickButtonHoverBgColor(const QColor& value) {
    if (m_deviceKickButtonHoverBgColor == value) return;
    m_deviceKickButtonHoverBgColor = value;
    emit deviceKickButtonHoverBgColorChanged(m_deviceKickButtonHoverBgColor);
}

// The platform images behave like the page icons: the folder part of the path differs per palette,
// which is enough for the text comparison to report a change.
void StyleScheme::set_androidImage(const QString& value) {
    if (m_androidImage == value) return;
    m_androidImage = value;
    emit androidImageChanged(m_androidImage);
}

void StyleScheme::set_apkImage(const QString& value) {
    if (m_apkImage == value) return;
    m_apkImage = value;
    emit apkImageChanged(m_apkImage);
}

void StyleScheme::set_appleTvImage(const QString& value) {
    if (m_appleTvImage == value) return;
    m_appleTvImage = value;
    emit appleTvImageChanged(m_appleTvImage);
}

void StyleScheme::set_appleImage(const QString& value) {
    if (m_appleImage == value) return;
    m_appleImage = value;
    emit appleImageChanged(m_appleImage);
}

void StyleScheme::set_linuxImage(const QString& value) {
    if (m_linuxImage == value) return;
    m_linuxImage = value;
    emit linuxImageChanged(m_linuxImage);
}

void StyleScheme::set_macosImage(const QString& value) {
    if (m_macosImage == value) return;
    m_macosImage = value;
    emit macosImageChanged(m_macosImage);
}

void StyleScheme::set_pluginImage(const QString& value) {
    if (m_pluginImage == value) return;
    m_pluginImage = value;
    emit pluginImageChanged(m_pluginImage);
}

void StyleScheme::set_routerImage(const QString& value) {
    if (m_routerImage == value) return;
    m_routerImage = value;
    emit routerImageChanged(m_routerImage);
}

void StyleScheme::set_windowsImage(const QString& value) {
    if (m_windowsImage == value) return;
    m_windowsImage = value;
    emit windowsImageChanged(m_windowsImage);
}

void StyleScheme::set_dialogBgColor(const QColor& value) {
    if (m_dialogBgColor == value) return;
    m_dialogBgColor = value;
    emit dialogBgColorChanged(m_dialogBgColor);
}

// The light value "#000000" is opaque black. It does not compare equal to "transparent", which has
// the same red, green and blue but zero alpha, nor to a default-constructed QColor, which is
// invalid. Setting black over either of them is therefore stored and signalled.
void StyleScheme::set_dialogTextColor(const QColor& value) {
    if (m_dialogTextColor == value) return;
    m_dialogTextColor = value;
    emit dialogTextColorChanged(m_dialogTextColor);
}

void StyleScheme::set_dialogButtonTextColor(const QColor& value) {
    if (m_dialogButtonTextColor == value) return;
    m_dialogButtonTextColor = value;
    emit dialogButtonTextColorChanged(m_dialogButtonTextColor);
}

// This is the last setter apply calls, so when its signal is emitted during a palette change all
// properties already hold the new values. That signal is still no substitute for styleChanged:
// both palettes use kE33237 here, and a switch between them leaves it silent.
void StyleScheme::set_dialogButtonTextHoverColor(const QColor& value) {
    if (m_dialogButtonTextHoverColor == value) return;
    m_dialogButtonTextHoverColor = value;
    emit dialogButtonTextHoverColorChanged(m_dialogButtonTextHoverColor);
}

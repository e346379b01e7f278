// The colours and theme-dependent images of the interface: one instance, created by the main
// page (QML type Style, id and objectName "tkxStyle"), switched between the dark and the light
// palette by assigning all of its properties at once. Pages bind to its properties.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstddef>

#include "ui/ViewProperty.h"

// Every property of the style, in the order QML sees them: its type (a colour, or the URL of an
// image) and its name. A new property is one row here and one row in each palette.
#define TKX_STYLE_PROPERTIES(X)                   \
    X(QColor, bgColor)                            \
    X(QColor, primaryColor)                       \
    X(QColor, linkColor)                          \
    X(QColor, cursorColor)                        \
    X(QColor, comboBoxPopupBorderColor)           \
    X(QColor, comboBoxPopupItemTextColor)         \
    X(QColor, comboBoxPopupSelectedItemTextColor) \
    X(QColor, comboBoxIndicatorColor)             \
    X(QColor, comboBoxPopupItemBgColor)           \
    X(QColor, comboBoxPopupSelectedItemBgColor)   \
    X(QString, tooltipImage)                      \
    X(QString, busyIndicatorImage)                \
    X(QColor, backButtonColor)                    \
    X(QColor, backButtonBgColor)                  \
    X(QColor, backButtonHoverBgColor)             \
    X(QColor, toolBarColor)                       \
    X(QColor, toolBarTextColor)                   \
    X(QColor, primaryTextColor)                   \
    X(QColor, secondaryTextColor)                 \
    X(QColor, descriptionTextColor)               \
    X(QColor, importantTextColor)                 \
    X(QColor, actionButtonTextColor)              \
    X(QColor, actionButtonBgColor)                \
    X(QColor, actionButtonBorderColor)            \
    X(QColor, actionButtonHoverTextColor)         \
    X(QColor, actionButtonHoverBgColor)           \
    X(QColor, actionButtonHoverBorderColor)       \
    X(QColor, textEditTextColor)                  \
    X(QColor, textEditPlaceholderColor)           \
    X(QColor, textEditBorderColor)                \
    X(QColor, textEditBorderWarningColor)         \
    X(QColor, textEditSelectionColor)             \
    X(QColor, borderColor)                        \
    X(QColor, sliderBackgroundColor)              \
    X(QColor, tooltipBgColor)                     \
    X(QColor, tooltipTextColor)                   \
    X(QString, mainPageImage)                     \
    X(QString, subscriptionPageImage)             \
    X(QString, sharePageImage)                    \
    X(QString, giftPageImage)                     \
    X(QString, settingsPageImage)                 \
    X(QString, accountPageImage)                  \
    X(QString, devicesPageImage)                  \
    X(QString, promoPageImage)                    \
    X(QString, faqPageImage)                      \
    X(QString, supportPageImage)                  \
    X(QString, aboutPageImage)                    \
    X(QString, logoutPageImage)                   \
    X(QColor, drawerItemBgColor)                  \
    X(QColor, drawerItemBgHoverColor)             \
    X(QString, homeBgImage)                       \
    X(QColor, homeButtonBgColor)                  \
    X(QColor, homeButtonBgHoverColor)             \
    X(QColor, locationButtonTextColor)            \
    X(QColor, subscriptionPaidTextColor)          \
    X(QColor, burgerColor)                        \
    X(QColor, connectSwitchConnectedColor)        \
    X(QColor, connectSwitchDisconnectedColor)     \
    X(QColor, connectSwitchHandleColor)           \
    X(QColor, locationsBgColor)                   \
    X(QColor, locationBgColor)                    \
    X(QColor, locationBgHoverColor)               \
    X(QString, locationCheckImage)                \
    X(QString, searchImage)                       \
    X(QColor, loginSecondaryTextColor)            \
    X(QColor, tabBarBgColor)                      \
    X(QColor, tabBarHighlightBorderColor)         \
    X(QColor, tabButtonActiveColor)               \
    X(QColor, logoShadowColor)                    \
    X(QString, showPasswordButtonImage)           \
    X(QString, dontShowPasswordButtonImage)       \
    X(QColor, secondaryButtonColor)               \
    X(QColor, secondaryButtonHoverColor)          \
    X(QColor, loginTextEditCursorColor)           \
    X(QColor, loginTextSelectionColor)            \
    X(QColor, delimiterLineColor)                 \
    X(QColor, preferencesBlockBgColor)            \
    X(QColor, switchEnabledCheckedColor)          \
    X(QColor, switchUncheckedColor)               \
    X(QString, arrowDropDownLeft)                 \
    X(QColor, aboutLinkColor)                     \
    X(QColor, greetingMessageBgColor)             \
    X(QColor, myMessageBgColor)                   \
    X(QColor, companionMessageBgColor)            \
    X(QColor, myMessageTextColor)                 \
    X(QColor, companionMessageTextColor)          \
    X(QColor, chatTextEditBgColor)                \
    X(QString, sendButtonImage)                   \
    X(QColor, chatTextEditTextColor)              \
    X(QColor, chatTextEditPlaceholderColor)       \
    X(QColor, devicesDescriptionTextColor)        \
    X(QColor, devicesDescriptionBgColor)          \
    X(QColor, deviceKindTextColor)                \
    X(QColor, deviceDelegateBgColor)              \
    X(QColor, deviceDelegateHoverBgColor)         \
    X(QColor, deviceKickButtonBgColor)            \
    X(QColor, deviceKickButtonHoverBgColor)       \
    X(QString, androidImage)                      \
    X(QString, apkImage)                          \
    X(QString, appleTvImage)                      \
    X(QString, appleImage)                        \
    X(QString, linuxImage)                        \
    X(QString, macosImage)                        \
    X(QString, pluginImage)                       \
    X(QString, routerImage)                       \
    X(QString, windowsImage)                      \
    X(QColor, dialogBgColor)                      \
    X(QColor, dialogBorderColor)                  \
    X(QColor, dialogDimColor)                     \
    X(QColor, dialogTextColor)                    \
    X(QColor, dialogButtonTextColor)              \
    X(QColor, dialogButtonTextHoverColor)

class StyleScheme : public QObject {
    Q_OBJECT
    TKX_STYLE_PROPERTIES(TKX_VIEW_PROPERTY)

 public:
    // The smallest text the palette's contrast holds for, in pixels on screen: the pages' body
    // text (14) at the default scale (80 %). No text is drawn smaller at any scale.
    static constexpr int kSmallestTextSize = 11;

    explicit StyleScheme(QObject* parent = nullptr);

    // The pixel size to give a text designed at `designed` that is drawn `scale` times its size
    // (the pages' scale, or 1 for what scales its own sizes): `designed`, or more where it would
    // come out smaller than kSmallestTextSize. A whole number, as fonts take it.
    Q_INVOKABLE int textSize(double designed, double scale) const;

    // Not visible to QML: the application object chooses the palette.
    void applyDarkPalette();
    void applyLightPalette();

 signals:
    // A palette changed at least one value (an equal palette applied again says nothing).
    void styleChanged();

 private:
    struct PaletteValue;
    void apply(const PaletteValue* values, std::size_t count, const char* name);
    // Every property's value, in the order of TKX_STYLE_PROPERTIES.
    QVariantList snapshot() const;
};

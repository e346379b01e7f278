// The colours and theme-dependent images of the interface: one instance, created by the main
// page (QML type Style, id and objectName "tkxStyle"), switched between the dark and the light
// palette by assigning all of its properties at once. Pages bind to its properties.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// Holds 109 interface values, 79 QColor and 30 QString, each kept in its own member and published
// to QML as a property with read, write and notify. A binding reads a value through its getter and
// runs again when that property's change signal fires; new values come in through the setters,
// from QML or from C++. The two palette methods and the private apply() deal with the set as a
// whole. The lists of properties, getters, setters, signals and members run in the same order, so
// adding or removing a property means editing the same position in all five.
class StyleScheme : public QObject {
    Q_OBJECT

    Q_PROPERTY(QColor bgColor READ bgColor WRITE set_bgColor NOTIFY bgColorChanged)
    Q_PROPERTY(QColor primaryColor READ primaryColor WRITE set_primaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE set_linkColor NOTIFY linkColorChanged)
    Q_PROPERTY(QColor cursorColor READ cursorColor WRITE set_cursorColor NOTIFY cursorColorChanged)
    Q_PROPERTY(QColor comboBoxPopupBorderColor READ comboBoxPopupBorderColor WRITE set_comboBoxPopupBorderColor NOTIFY comboBoxPopupBorderColorChanged)
    Q_PROPERTY(QColor comboBoxPopupItemTextColor READ comboBoxPopupItemTextColor WRITE set_comboBoxPopupItemTextColor NOTIFY comboBoxPopupItemTextColorChanged)
    Q_PROPERTY(QColor comboBoxPopupSelectedItemTextColor READ comboBoxPopupSelectedItemTextColor WRITE set_comboBoxPopupSelectedItemTextColor NOTIFY comboBoxPopupSelectedItemTextColorChanged)
    Q_PROPERTY(QColor comboBoxIndicatorColor READ comboBoxIndicatorColor WRITE set_comboBoxIndicatorColor NOTIFY comboBoxIndicatorColorChanged)
    Q_PROPERTY(QColor comboBoxPopupItemBgColor READ comboBoxPopupItemBgColor WRITE set_comboBoxPopupItemBgColor NOTIFY comboBoxPopupItemBgColorChanged)
    Q_PROPERTY(QColor comboBoxPopupSelectedItemBgColor READ comboBoxPopupSelectedItemBgColor WRITE set_comboBoxPopupSelectedItemBgColor NOTIFY comboBoxPopupSelectedItemBgColorChanged)
    Q_PROPERTY(QString tooltipImage READ tooltipImage WRITE set_tooltipImage NOTIFY tooltipImageChanged)
    Q_PROPERTY(QString busyIndicatorImage READ busyIndicatorImage WRITE set_busyIndicatorImage NOTIFY busyIndicatorImageChanged)
    Q_PROPERTY(QColor backButtonColor READ backButtonColor WRITE set_backButtonColor NOTIFY backButtonColorChanged)
    Q_PROPERTY(QColor backButtonBgColor READ backButtonBgColor WRITE set_backButtonBgColor NOTIFY backButtonBgColorChanged)
    Q_PROPERTY(QColor backButtonHoverBgColor READ backButtonHoverBgColor WRITE set_backButtonHoverBgColor NOTIFY backButtonHoverBgColorChanged)
    Q_PROPERTY(QColor toolBarColor READ toolBarColor WRITE set_toolBarColor NOTIFY toolBarColorChanged)
    Q_PROPERTY(QColor toolBarTextColor READ toolBarTextColor WRITE set_toolBarTextColor NOTIFY toolBarTextColorChanged)
    Q_PROPERTY(QColor primaryTextColor READ primaryTextColor WRITE set_primaryTextColor NOTIFY primaryTextColorChanged)
    Q_PROPERTY(QColor secondaryTextColor READ secondaryTextColor WRITE set_secondaryTextColor NOTIFY secondaryTextColorChanged)
    Q_PROPERTY(QColor descriptionTextColor READ descriptionTextColor WRITE set_descriptionTextColor NOTIFY descriptionTextColorChanged)
    Q_PROPERTY(QColor importantTextColor READ importantTextColor WRITE set_importantTextColor NOTIFY importantTextColorChanged)
    Q_PROPERTY(QColor actionButtonTextColor READ actionButtonTextColor WRITE set_actionButtonTextColor NOTIFY actionButtonTextColorChanged)
    Q_PROPERTY(QColor actionButtonBgColor READ actionButtonBgColor WRITE set_actionButtonBgColor NOTIFY actionButtonBgColorChanged)
    Q_PROPERTY(QColor actionButtonBorderColor READ actionButtonBorderColor WRITE set_actionButtonBorderColor NOTIFY actionButtonBorderColorChanged)
    Q_PROPERTY(QColor actionButtonHoverTextColor READ actionButtonHoverTextColor WRITE set_actionButtonHoverTextColor NOTIFY actionButtonHoverTextColorChanged)
    Q_PROPERTY(QColor actionButtonHoverBgColor READ actionButtonHoverBgColor WRITE set_actionButtonHoverBgColor NOTIFY actionButtonHoverBgColorChanged)
    Q_PROPERTY(QColor actionButtonHoverBorderColor READ actionButtonHoverBorderColor WRITE set_actionButtonHoverBorderColor NOTIFY actionButtonHoverBorderColorChanged)
    Q_PROPERTY(QColor textEditTextColor READ textEditTextColor WRITE set_textEditTextColor NOTIFY textEditTextColorChanged)
    Q_PROPERTY(QColor textEditPlaceholderColor READ textEditPlaceholderColor WRITE set_textEditPlaceholderColor NOTIFY textEditPlaceholderColorChanged)
    Q_PROPERTY(QColor textEditBorderColor READ textEditBorderColor WRITE set_textEditBorderColor NOTIFY textEditBorderColorChanged)
    Q_PROPERTY(QColor textEditBorderWarningColor READ textEditBorderWarningColor WRITE set_textEditBorderWarningColor NOTIFY textEditBorderWarningColorChanged)
    Q_PROPERTY(QColor textEditSelectionColor READ textEditSelectionColor WRITE set_textEditSelectionColor NOTIFY textEditSelectionColorChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE set_borderColor NOTIFY borderColorChanged)
    Q_PROPERTY(QColor sliderBackgroundColor READ sliderBackgroundColor WRITE set_sliderBackgroundColor NOTIFY sliderBackgroundColorChanged)
    Q_PROPERTY(QColor tooltipBgColor READ tooltipBgColor WRITE set_tooltipBgColor NOTIFY tooltipBgColorChanged)
    Q_PROPERTY(QColor tooltipTextColor READ tooltipTextColor WRITE set_tooltipTextColor NOTIFY tooltipTextColorChanged)
    Q_PROPERTY(QString mainPageImage READ mainPageImage WRITE set_mainPageImage NOTIFY mainPageImageChanged)
    Q_PROPERTY(QString subscriptionPageImage READ subscriptionPageImage WRITE set_subscriptionPageImage NOTIFY subscriptionPageImageChanged)
    Q_PROPERTY(QString sharePageImage READ sharePageImage WRITE set_sharePageImage NOTIFY sharePageImageChanged)
    Q_PROPERTY(QString giftPageImage READ giftPageImage WRITE set_giftPageImage NOTIFY giftPageImageChanged)
    Q_PROPERTY(QString settingsPageImage READ settingsPageImage WRITE set_settingsPageImage NOTIFY settingsPageImageChanged)
    Q_PROPERTY(QString accountPageImage READ accountPageImage WRITE set_accountPageImage NOTIFY accountPageImageChanged)
    Q_PROPERTY(QString devicesPageImage READ devicesPageImage WRITE set_devicesPageImage NOTIFY devicesPageImageChanged)
    Q_PROPERTY(QString promoPageImage READ promoPageImage WRITE set_promoPageImage NOTIFY promoPageImageChanged)
    Q_PROPERTY(QString faqPageImage READ faqPageImage WRITE set_faqPageImage NOTIFY faqPageImageChanged)
    Q_PROPERTY(QString supportPageImage READ supportPageImage WRITE set_supportPageImage NOTIFY supportPageImageChanged)
    Q_PROPERTY(QString aboutPageImage READ aboutPageImage WRITE set_aboutPageImage NOTIFY aboutPageImageChanged)
    Q_PROPERTY(QString logoutPageImage READ logoutPageImage WRITE set_logoutPageImage NOTIFY logoutPageImageChanged)
    Q_PROPERTY(QColor drawerItemBgColor READ drawerItemBgColor WRITE set_drawerItemBgColor NOTIFY drawerItemBgColorChanged)
    Q_PROPERTY(QColor drawerItemBgHoverColor READ drawerItemBgHoverColor WRITE set_drawerItemBgHoverColor NOTIFY drawerItemBgHoverColorChanged)
    Q_PROPERTY(QString homeBgImage READ homeBgImage WRITE set_homeBgImage NOTIFY homeBgImageChanged)
    Q_PROPERTY(QColor homeButtonBgColor READ homeButtonBgColor WRITE set_homeButtonBgColor NOTIFY homeButtonBgColorChanged)
    Q_PROPERTY(QColor homeButtonBgHoverColor READ homeButtonBgHoverColor WRITE set_homeButtonBgHoverColor NOTIFY homeButtonBgHoverColorChanged)
    Q_PROPERTY(QColor locationButtonTextColor READ locationButtonTextColor WRITE set_locationButtonTextColor NOTIFY locationButtonTextColorChanged)
    Q_PROPERTY(QColor subscriptionPaidTextColor READ subscriptionPaidTextColor WRITE set_subscriptionPaidTextColor NOTIFY subscriptionPaidTextColorChanged)
    Q_PROPERTY(QColor burgerColor READ burgerColor WRITE set_burgerColor NOTIFY burgerColorChanged)
    Q_PROPERTY(QColor connectSwitchConnectedColor READ connectSwitchConnectedColor WRITE set_connectSwitchConnectedColor NOTIFY connectSwitchConnectedColorChanged)
    Q_PROPERTY(QColor connectSwitchDisconnectedColor READ connectSwitchDisconnectedColor WRITE set_connectSwitchDisconnectedColor NOTIFY connectSwitchDisconnectedColorChanged)
    Q_PROPERTY(QColor connectSwitchHandleColor READ connectSwitchHandleColor WRITE set_connectSwitchHandleColor NOTIFY connectSwitchHandleColorChanged)
    Q_PROPERTY(QColor locationsBgColor READ locationsBgColor WRITE set_locationsBgColor NOTIFY locationsBgColorChanged)
    Q_PROPERTY(QColor locationBgColor READ locationBgColor WRITE set_locationBgColor NOTIFY locationBgColorChanged)
    Q_PROPERTY(QColor locationBgHoverColor READ locationBgHoverColor WRITE set_locationBgHoverColor NOTIFY locationBgHoverColorChanged)
    Q_PROPERTY(QString locationCheckImage READ locationCheckImage WRITE set_locationCheckImage NOTIFY locationCheckImageChanged)
    Q_PROPERTY(QString searchImage READ searchImage WRITE set_searchImage NOTIFY searchImageChanged)
    Q_PROPERTY(QColor loginSecondaryTextColor READ loginSecondaryTextColor WRITE set_loginSecondaryTextColor NOTIFY loginSecondaryTextColorChanged)
    Q_PROPERTY(QColor tabBarBgColor READ tabBarBgColor WRITE set_tabBarBgColor NOTIFY tabBarBgColorChanged)
    Q_PROPERTY(QColor tabBarHighlightBorderColor READ tabBarHighlightBorderColor WRITE set_tabBarHighlightBorderColor NOTIFY tabBarHighlightBorderColorChanged)
    Q_PROPERTY(QColor tabButtonActiveColor READ tabButtonActiveColor WRITE set_tabButtonActiveColor NOTIFY tabButtonActiveColorChanged)
    Q_PROPERTY(QColor logoShadowColor READ logoShadowColor WRITE set_logoShadowColor NOTIFY logoShadowColorChanged)
    Q_PROPERTY(QString showPasswordButtonImage READ showPasswordButtonImage WRITE set_showPasswordButtonImage NOTIFY showPasswordButtonImageChanged)
    Q_PROPERTY(QString dontShowPasswordButtonImage READ dontShowPasswordButtonImage WRITE set_dontShowPasswordButtonImage NOTIFY dontShowPasswordButtonImageChanged)
    Q_PROPERTY(QColor secondaryButtonColor READ secondaryButtonColor WRITE set_secondaryButtonColor NOTIFY secondaryButtonColorChanged)
    Q_PROPERTY(QColor secondaryButtonHoverColor READ secondaryButtonHoverColor WRITE set_secondaryButtonHoverColor NOTIFY secondaryButtonHoverColorChanged)
    Q_PROPERTY(QColor loginTextEditCursorColor READ loginTextEditCursorColor WRITE set_loginTextEditCursorColor NOTIFY loginTextEditCursorColorChanged)
    Q_PROPERTY(QColor loginTextSelectionColor READ loginTextSelectionColor WRITE set_loginTextSelectionColor NOTIFY loginTextSelectionColorChanged)
    Q_PROPERTY(QColor delimiterLineColor READ delimiterLineColor WRITE set_delimiterLineColor NOTIFY delimiterLineColorChanged)
    Q_PROPERTY(QColor preferencesBlockBgColor READ preferencesBlockBgColor WRITE set_preferencesBlockBgColor NOTIFY preferencesBlockBgColorChanged)
    Q_PROPERTY(QColor switchEnabledCheckedColor READ switchEnabledCheckedColor WRITE set_switchEnabledCheckedColor NOTIFY switchEnabledCheckedColorChanged)
    Q_PROPERTY(QString arrowDropDownLeft READ arrowDropDownLeft WRITE set_arrowDropDownLeft NOTIFY arrowDropDownLeftChanged)
    Q_PROPERTY(QColor aboutLinkColor READ aboutLinkColor WRITE set_aboutLinkColor NOTIFY aboutLinkColorChanged)
    Q_PROPERTY(QColor greetingMessageBgColor READ greetingMessageBgColor WRITE set_greetingMessageBgColor NOTIFY greetingMessageBgColorChanged)
    Q_PROPERTY(QColor myMessageBgColor READ myMessageBgColor WRITE set_myMessageBgColor NOTIFY myMessageBgColorChanged)
    Q_PROPERTY(QColor companionMessageBgColor READ companionMessageBgColor WRITE set_companionMessageBgColor NOTIFY companionMessageBgColorChanged)
    Q_PROPERTY(QColor myMessageTextColor READ myMessageTextColor WRITE set_myMessageTextColor NOTIFY myMessageTextColorChanged)
    Q_PROPERTY(QColor companionMessageTextColor READ companionMessageTextColor WRITE set_companionMessageTextColor NOTIFY companionMessageTextColorChanged)
    Q_PROPERTY(QColor chatTextEditBgColor READ chatTextEditBgColor WRITE set_chatTextEditBgColor NOTIFY chatTextEditBgColorChanged)
    Q_PROPERTY(QString sendButtonImage READ sendButtonImage WRITE set_sendButtonImage NOTIFY sendButtonImageChanged)
    Q_PROPERTY(QColor chatTextEditTextColor READ chatTextEditTextColor WRITE set_chatTextEditTextColor NOTIFY chatTextEditTextColorChanged)
    Q_PROPERTY(QColor chatTextEditPlaceholderColor READ chatTextEditPlaceholderColor WRITE set_chatTextEditPlaceholderColor NOTIFY chatTextEditPlaceholderColorChanged)
    Q_PROPERTY(QColor devicesDescriptionTextColor READ devicesDescriptionTextColor WRITE set_devicesDescriptionTextColor NOTIFY devicesDescriptionTextColorChanged)
    Q_PROPERTY(QColor devicesDescriptionBgColor READ devicesDescriptionBgColor WRITE set_devicesDescriptionBgColor NOTIFY devicesDescriptionBgColorChanged)
    Q_PROPERTY(QColor deviceKindTextColor READ deviceKindTextColor WRITE set_deviceKindTextColor NOTIFY deviceKindTextColorChanged)
    Q_PROPERTY(QColor deviceDelegateBgColor READ deviceDelegateBgColor WRITE set_deviceDelegateBgColor NOTIFY deviceDelegateBgColorChanged)
    Q_PROPERTY(QColor deviceDelegateHoverBgColor READ deviceDelegateHoverBgColor WRITE set_deviceDelegateHoverBgColor NOTIFY deviceDelegateHoverBgColorChanged)
    Q_PROPERTY(QColor deviceKickButtonBgColor READ deviceKickButtonBgColor WRITE set_deviceKickButtonBgColor NOTIFY deviceKickButtonBgColorChanged)
    Q_PROPERTY(QColor deviceKickButtonHoverBgColor READ deviceKickButtonHoverBgColor WRITE set_deviceKickButtonHoverBgColor NOTIFY deviceKickButtonHoverBgColorChanged)
    Q_PROPERTY(QString androidImage READ androidImage WRITE set_androidImage NOTIFY androidImageChanged)
    Q_PROPERTY(QString apkImage READ apkImage WRITE set_apkImage NOTIFY apkImageChanged)
    Q_PROPERTY(QString appleTvImage READ appleTvImage WRITE set_appleTvImage NOTIFY appleTvImageChanged)
    Q_PROPERTY(QString appleImage READ appleImage WRITE set_appleImage NOTIFY appleImageChanged)
    Q_PROPERTY(QString linuxImage READ linuxImage WRITE set_linuxImage NOTIFY linuxImageChanged)
    Q_PROPERTY(QString macosImage READ macosImage WRITE set_macosImage NOTIFY macosImageChanged)
    Q_PROPERTY(QString pluginImage READ pluginImage WRITE set_pluginImage NOTIFY pluginImageChanged)
    Q_PROPERTY(QString routerImage READ routerImage WRITE set_routerImage NOTIFY routerImageChanged)
    Q_PROPERTY(QString windowsImage READ windowsImage WRITE set_windowsImage NOTIFY windowsImageChanged)
    Q_PROPERTY(QColor dialogBgColor READ dialogBgColor WRITE set_dialogBgColor NOTIFY dialogBgColorChanged)
    Q_PROPERTY(QColor dialogTextColor READ dialogTextColor WRITE set_dialogTextColor NOTIFY dialogTextColorChanged)
    Q_PROPERTY(QColor dialogButtonTextColor READ dialogButtonTextColor WRITE set_dialogButtonTextColor NOTIFY dialogButtonTextColorChanged)
    Q_PROPERTY(QColor dialogButtonTextHoverColor READ dialogButtonTextHoverColor WRITE set_dialogButtonTextHoverColor NOTIFY dialogButtonTextHoverColorChanged)

 public:
    // The default argument matters: QML creates an element through a constructor that can be
    // called without arguments. The members have no initialisers of their own, so a value the
    // constructor does not set starts as an invalid QColor or a null QString. Values written
    // inside the QML element are assigned after this constructor has run and so replace what it
    // set.
    explicit StyleScheme(QObject* parent = nullptr);

    // Not visible to QML: the application object chooses the palette.
    void applyDarkPalette();
    // No property or field records which palette is in force, so a caller that needs to know must
    // remember which of the two methods it called last. Comparing a colour does not settle it,
    // because each property is writable and a page may have changed it since.
    void applyLightPalette();

    // The getters are the READ side of the properties. With the id tkxStyle, a binding such as
    // "color: tkxStyle.bgColor" calls bgColor(), receives a copy of m_bgColor and subscribes to
    // bgColorChanged. Each getter returns its member as it stands, with no fallback, so an invalid
    // colour reaches the page unchanged. The function name must match the READ entry exactly,
    // since the meta-object code is generated from that text.
    QColor bgColor() const { return m_bgColor; }
    QColor primaryColor() const { return m_primaryColor; }
    // Separate from aboutLinkColor further down: the two have their own members, and changing one
    // leaves the other as it was.
    QColor linkColor() const { return m_linkColor; }
    QColor cursorColor() const { return m_cursorColor; }
    QColor comboBoxPopupBorderColor() const { return m_comboBoxPopupBorderColor; }
    // Item text pairs with comboBoxPopupItemBgColor and selected item text with
    // comboBoxPopupSelectedItemBgColor, although the lists place the indicator colour between the
    // texts and the backgrounds. Change a colour together with its partner, or text and background
    // may end up too close to read.
    QColor comboBoxPopupItemTextColor() const { return m_comboBoxPopupItemTextColor; }
    QColor comboBoxPopupSelectedItemTextColor() const { return m_comboBoxPopupSelectedItemTextColor; }
    QColor comboBoxIndicatorColor() const { return m_comboBoxIndicatorColor; }
    QColor comboBoxPopupItemBgColor() const { return m_comboBoxPopupItemBgColor; }
    QColor comboBoxPopupSelectedItemBgColor() const { return m_comboBoxPopupSelectedItemBgColor; }
    // Returning a QString by value is cheap because copies share one buffer until one of them is
    // modified. A caller that edits the result changes its own copy, not the stored string.
    QString tooltipImage() const { return m_tooltipImage; }
    QString busyIndicatorImage() const { return m_busyIndicatorImage; }
    // The background has a hover variant but this colour has none, so a value chosen here has to
    // stand out against both backButtonBgColor and backButtonHoverBgColor.
    QColor backButtonColor() const { return m_backButtonColor; }
    QColor backButtonBgColor() const { return m_backButtonBgColor; }
    QColor backButtonHoverBgColor() const { return m_backButtonHoverBgColor; }
    QColor toolBarColor() const { return m_toolBarColor; }
    QColor toolBarTextColor() const { return m_toolBarTextColor; }
    QColor primaryTextColor() const { return m_primaryTextColor; }
    // Not a source for loginSecondaryTextColor, which has its own member and has to be set
    // separately.
    QColor secondaryTextColor() const { return m_secondaryTextColor; }
    QColor descriptionTextColor() const { return m_descriptionTextColor; }
    QColor importantTextColor() const { return m_importantTextColor; }
    // Text, background and border each come in a normal and a hover version, six values in all.
    // The class does not know whether a button is hovered; the page chooses. In "hovered ?
    // tkxStyle.actionButtonHoverBgColor : tkxStyle.actionButtonBgColor", a run with hovered false
    // reads the second property alone and subscribes to that one; when hovered changes, the
    // expression runs again and picks up the other.
    QColor actionButtonTextColor() const { return m_actionButtonTextColor; }
    QColor actionButtonBgColor() const { return m_actionButtonBgColor; }
    QColor actionButtonBorderColor() const { return m_actionButtonBorderColor; }
    QColor actionButtonHoverTextColor() const { return m_actionButtonHoverTextColor; }
    QColor actionButtonHoverBgColor() const { return m_actionButtonHoverBgColor; }
    QColor actionButtonHoverBorderColor() const { return m_actionButtonHoverBorderColor; }
    QColor textEditTextColor() const { return m_textEditTextColor; }
    QColor textEditPlaceholderColor() const { return m_textEditPlaceholderColor; }
    QColor textEditBorderColor() const { return m_textEditBorderColor; }
    // A second border colour rather than a state: nothing here decides when input deserves a
    // warning. The page switches between this and textEditBorderColor on its own condition.
    QColor textEditBorderWarningColor() const { return m_textEditBorderWarningColor; }
    QColor textEditSelectionColor() const { return m_textEditSelectionColor; }
    QColor borderColor() const { return m_borderColor; }
    QColor sliderBackgroundColor() const { return m_sliderBackgroundColor; }
    QColor tooltipBgColor() const { return m_tooltipBgColor; }
    QColor tooltipTextColor() const { return m_tooltipTextColor; }
    // Twelve page images follow, one property for each. There is no lookup by page name or index,
    // so a new page that needs a themed image needs a new property, and the QML has to name it
    // directly.
    QString mainPageImage() const { return m_mainPageImage; }
    QString subscriptionPageImage() const { return m_subscriptionPageImage; }
    QString sharePageImage() const { return m_sharePageImage; }
    QString giftPageImage() const { return m_giftPageImage; }
    QString settingsPageImage() const { return m_settingsPageImage; }
    QString accountPageImage() const { return m_accountPageImage; }
    QString devicesPageImage() const { return m_devicesPageImage; }
    QString promoPageImage() const { return m_promoPageImage; }
    QString faqPageImage() const { return m_faqPageImage; }
    QString supportPageImage() const { return m_supportPageImage; }
    QString aboutPageImage() const { return m_aboutPageImage; }
    QString logoutPageImage() const { return m_logoutPageImage; }
    QColor drawerItemBgColor() const { return m_drawerItemBgColor; }
    // Names put the word Hover in two different places: here, in homeButtonBgHoverColor and in
    // locationBgHoverColor it follows Bg, while backButtonHoverBgColor, actionButtonHoverBgColor,
    // deviceDelegateHoverBgColor and deviceKickButtonHoverBgColor have it before. Copy the exact
    // spelling into QML, because a wrong property name there reads as undefined at run time
    // instead of failing the C++ build.
    QColor drawerItemBgHoverColor() const { return m_drawerItemBgHoverColor; }
    // A string among colours: the home background is an image, while the home button beside it is
    // described by two colours.
    QString homeBgImage() const { return m_homeBgImage; }
    QColor homeButtonBgColor() const { return m_homeButtonBgColor; }
    QColor homeButtonBgHoverColor() const { return m_homeButtonBgHoverColor; }
    QColor locationButtonTextColor() const { return m_locationButtonTextColor; }
    QColor subscriptionPaidTextColor() const { return m_subscriptionPaidTextColor; }
    QColor burgerColor() const { return m_burgerColor; }
    // Connected and disconnected each have a colour, but the handle has a single one for both, so
    // connectSwitchHandleColor must be visible on either of them. Which one applies is decided by
    // the page, as no connection state is kept here.
    QColor connectSwitchConnectedColor() const { return m_connectSwitchConnectedColor; }
    QColor connectSwitchDisconnectedColor() const { return m_connectSwitchDisconnectedColor; }
    QColor connectSwitchHandleColor() const { return m_connectSwitchHandleColor; }
    // Easily confused with locationBgColor on the next line, which differs by one letter. They are
    // two properties with separate members and signals, and a mix-up still compiles because both
    // are QColor.
    QColor locationsBgColor() const { return m_locationsBgColor; }
    QColor locationBgColor() const { return m_locationBgColor; }
    QColor locationBgHoverColor() const { return m_locationBgHoverColor; }
    QString locationCheckImage() const { return m_locationCheckImage; }
    QString searchImage() const { return m_searchImage; }
    // The login colours, this one together with loginTextEditCursorColor and
    // loginTextSelectionColor, are stored apart from secondaryTextColor, cursorColor and
    // textEditSelectionColor. Changing the general colour does not carry over to them.
    QColor loginSecondaryTextColor() const { return m_loginSecondaryTextColor; }
    QColor tabBarBgColor() const { return m_tabBarBgColor; }
    QColor tabBarHighlightBorderColor() const { return m_tabBarHighlightBorderColor; }
    // Covers the active tab button alone; the class has no matching property for an inactive one,
    // so a page takes that colour from elsewhere.
    QColor tabButtonActiveColor() const { return m_tabButtonActiveColor; }
    QColor logoShadowColor() const { return m_logoShadowColor; }
    // Both images are available at the same time, and the page chooses one from its own record of
    // whether the password is visible. A new icon style has to be applied to this one and to
    // dontShowPasswordButtonImage.
    QString showPasswordButtonImage() const { return m_showPasswordButtonImage; }
    QString dontShowPasswordButtonImage() const { return m_dontShowPasswordButtonImage; }
    QColor secondaryButtonColor() const { return m_secondaryButtonColor; }
    QColor secondaryButtonHoverColor() const { return m_secondaryButtonHoverColor; }
    QColor loginTextEditCursorColor() const { return m_loginTextEditCursorColor; }
    QColor loginTextSelectionColor() const { return m_loginTextSelectionColor; }
    QColor delimiterLineColor() const { return m_delimiterLineColor; }
    QColor preferencesBlockBgColor() const { return m_preferencesBlockBgColor; }
    // The name limits it to a switch that is both enabled and checked. There is no property here
    // for the other combinations.
    QColor switchEnabledCheckedColor() const { return m_switchEnabledCheckedColor; }
    // A QString like the images, although its name does not end in Image. Searching for that
    // suffix will miss this property.
    QString arrowDropDownLeft() const { return m_arrowDropDownLeft; }
    QColor aboutLinkColor() const { return m_aboutLinkColor; }
    // The greeting has a background but no text colour of its own, whereas myMessage and
    // companionMessage have both. Whatever text colour a page uses for the greeting must therefore
    // be checked against this background in both palettes.
    QColor greetingMessageBgColor() const { return m_greetingMessageBgColor; }
    QColor myMessageBgColor() const { return m_myMessageBgColor; }
    QColor companionMessageBgColor() const { return m_companionMessageBgColor; }
    QColor myMessageTextColor() const { return m_myMessageTextColor; }
    QColor companionMessageTextColor() const { return m_companionMessageTextColor; }
    QColor chatTextEditBgColor() const { return m_chatTextEditBgColor; }
    QString sendButtonImage() const { return m_sendButtonImage; }
    // The chat input has its own text, placeholder and background colours, independent of
    // textEditTextColor and textEditPlaceholderColor. An edit meant for every text field has to
    // touch both groups.
    QColor chatTextEditTextColor() const { return m_chatTextEditTextColor; }
    QColor chatTextEditPlaceholderColor() const { return m_chatTextEditPlaceholderColor; }
    QColor devicesDescriptionTextColor() const { return m_devicesDescriptionTextColor; }
    QColor devicesDescriptionBgColor() const { return m_devicesDescriptionBgColor; }
    QColor deviceKindTextColor() const { return m_deviceKindTextColor; }
    QColor deviceDelegateBgColor() const { return m_deviceDelegateBgColor; }
    QColor deviceDelegateHoverBgColor() const { return m_deviceDelegateHoverBgColor; }
    // This button is coloured by a background and its hover version; no text or border colour goes
    // with it, unlike the action button.
    QColor deviceKickButtonBgColor() const { return m_deviceKickButtonBgColor; }
    QColor deviceKickButtonHoverBgColor() const { return m_deviceKickButtonHoverBgColor; }
    // Nine images for kinds of device follow. Nothing here maps a device kind to an image or
    // supplies a default, so the page makes the choice and needs its own answer for a kind outside
    // these nine.
    QString androidImage() const { return m_androidImage; }
    QString apkImage() const { return m_apkImage; }
    QString appleTvImage() const { return m_appleTvImage; }
    QString appleImage() const { return m_appleImage; }
    QString linuxImage() const { return m_linuxImage; }
    QString macosImage() const { return m_macosImage; }
    QString pluginImage() const { return m_pluginImage; }
    QString routerImage() const { return m_routerImage; }
    QString windowsImage() const { return m_windowsImage; }
    QColor dialogBgColor() const { return m_dialogBgColor; }
    QColor dialogTextColor() const { return m_dialogTextColor; }
    // The dialog button changes its text colour on hover and has no background property, so both
    // text colours have to be readable on whatever the button is drawn over, for instance
    // dialogBgColor.
    QColor dialogButtonTextColor() const { return m_dialogButtonTextColor; }
    QColor dialogButtonTextHoverColor() const { return m_dialogButtonTextHoverColor; }

    // The setters are the WRITE side: an assignment in QML such as "tkxStyle.bgColor = ..." ends
    // up in set_bgColor(). They are public, so C++ can call them as well. A value assigned this
    // way lasts until the next palette switch, which assigns the whole set again. The set_ prefix
    // with the property name unchanged is the spelling used in the WRITE entries, and the two must
    // stay identical.
    void set_bgColor(const QColor& value);
    void set_primaryColor(const QColor& value);
    void set_linkColor(const QColor& value);
    void set_cursorColor(const QColor& value);
    void set_comboBoxPopupBorderColor(const QColor& value);
    void set_comboBoxPopupItemTextColor(const QColor& value);
    void set_comboBoxPopupSelectedItemTextColor(const QColor& value);
    void set_comboBoxIndicatorColor(const QColor& value);
    void set_comboBoxPopupItemBgColor(const QColor& value);
    void set_comboBoxPopupSelectedItemBgColor(const QColor& value);
    // Takes a QString, as does every setter for an image. Passing a QColor does not compile, so a
    // mistake in that direction is caught by the build.
    void set_tooltipImage(const QString& value);
    void set_busyIndicatorImage(const QString& value);
    void set_backButtonColor(const QColor& value);
    void set_backButtonBgColor(const QColor& value);
    void set_backButtonHoverBgColor(const QColor& value);
    // Changing one component in QML, for example "tkxStyle.toolBarColor.a = 0.5", also arrives
    // here: a colour is a value type there, so the engine reads the whole colour, alters the copy
    // and writes the complete value back.
    void set_toolBarColor(const QColor& value);
    void set_toolBarTextColor(const QColor& value);
    void set_primaryTextColor(const QColor& value);
    void set_secondaryTextColor(const QColor& value);
    void set_descriptionTextColor(const QColor& value);
    void set_importantTextColor(const QColor& value);
    // Each of the six action button values has its own setter and signal; nothing in the interface
    // changes them as a group. Code that restyles the button has to call all the setters it needs,
    // and bound pages may be updated between two calls.
    void set_actionButtonTextColor(const QColor& value);
    void set_actionButtonBgColor(const QColor& value);
    void set_actionButtonBorderColor(const QColor& value);
    void set_actionButtonHoverTextColor(const QColor& value);
    void set_actionButtonHoverBgColor(const QColor& value);
    void set_actionButtonHoverBorderColor(const QColor& value);
    void set_textEditTextColor(const QColor& value);
    void set_textEditPlaceholderColor(const QColor& value);
    void set_textEditBorderColor(const QColor& value);
    void set_textEditBorderWarningColor(const QColor& value);
    void set_textEditSelectionColor(const QColor& value);
    void set_borderColor(const QColor& value);
    void set_sliderBackgroundColor(const QColor& value);
    void set_tooltipBgColor(const QColor& value);
    void set_tooltipTextColor(const QColor& value);
    void set_mainPageImage(const QString& value);
    void set_subscriptionPageImage(const QString& value);
    void set_sharePageImage(const QString& value);
    void set_giftPageImage(const QString& value);
    void set_settingsPageImage(const QString& value);
    void set_accountPageImage(const QString& value);
    void set_devicesPageImage(const QString& value);
    void set_promoPageImage(const QString& value);
    void set_faqPageImage(const QString& value);
    void set_supportPageImage(const QString& value);
    void set_aboutPageImage(const QString& value);
    void set_logoutPageImage(const QString& value);
    void set_drawerItemBgColor(const QColor& value);
    void set_drawerItemBgHoverColor(const QColor& value);
    // Take care not to swap this with a neighbouring colour setter. QColor converts implicitly
    // from a string, so an image path handed to set_homeButtonBgColor() compiles and merely
    // produces an invalid colour at run time.
    void set_homeBgImage(const QString& value);
    void set_homeButtonBgColor(const QColor& value);
    void set_homeButtonBgHoverColor(const QColor& value);
    void set_locationButtonTextColor(const QColor& value);
    void set_subscriptionPaidTextColor(const QColor& value);
    void set_burgerColor(const QColor& value);
    void set_connectSwitchConnectedColor(const QColor& value);
    void set_connectSwitchDisconnectedColor(const QColor& value);
    void set_connectSwitchHandleColor(const QColor& value);
    void set_locationsBgColor(const QColor& value);
    void set_locationBgColor(const QColor& value);
    void set_locationBgHoverColor(const QColor& value);
    void set_locationCheckImage(const QString& value);
    void set_searchImage(const QString& value);
    void set_loginSecondaryTextColor(const QColor& value);
    void set_tabBarBgColor(const QColor& value);
    void set_tabBarHighlightBorderColor(const QColor& value);
    void set_tabButtonActiveColor(const QColor& value);
    // Transparency depends on how the QColor is built. A plain QRgb converts implicitly but its
    // alpha is dropped: 0x80102030 becomes red 16, green 32, blue 48, fully opaque. The string
    // "#80102030" is read as alpha, red, green, blue and keeps alpha 128. QColor::fromRgba() also
    // keeps the alpha of a number.
    void set_logoShadowColor(const QColor& value);
    void set_showPasswordButtonImage(const QString& value);
    void set_dontShowPasswordButtonImage(const QString& value);
    void set_secondaryButtonColor(const QColor& value);
    void set_secondaryButtonHoverColor(const QColor& value);
    void set_loginTextEditCursorColor(const QColor& value);
    void set_loginTextSelectionColor(const QColor& value);
    void set_delimiterLineColor(const QColor& value);
    void set_preferencesBlockBgColor(const QColor& value);
    void set_switchEnabledCheckedColor(const QColor& value);
    // The parameter is a QString, so this belongs with the image setters even though it stands
    // between two colour setters.
    void set_arrowDropDownLeft(const QString& value);
    void set_aboutLinkColor(const QColor& value);
    void set_greetingMessageBgColor(const QColor& value);
    void set_myMessageBgColor(const QColor& value);
    void set_companionMessageBgColor(const QColor& value);
    void set_myMessageTextColor(const QColor& value);
    void set_companionMessageTextColor(const QColor& value);
    void set_chatTextEditBgColor(const QColor& value);
    void set_sendButtonImage(const QString& value);
    void set_chatTextEditTextColor(const QColor& value);
    void set_chatTextEditPlaceholderColor(const QColor& value);
    void set_devicesDescriptionTextColor(const QColor& value);
    void set_devicesDescriptionBgColor(const QColor& value);
    void set_deviceKindTextColor(const QColor& value);
    void set_deviceDelegateBgColor(const QColor& value);
    void set_deviceDelegateHoverBgColor(const QColor& value);
    void set_deviceKickButtonBgColor(const QColor& value);
    void set_deviceKickButtonHoverBgColor(const QColor& value);
    // The device images are set one at a time, and there is no call that takes a device kind.
    // Adding a kind needs a new setter here and a new choice in the QML that displays it.
    void set_androidImage(const QString& value);
    void set_apkImage(const QString& value);
    void set_appleTvImage(const QString& value);
    void set_appleImage(const QString& value);
    void set_linuxImage(const QString& value);
    void set_macosImage(const QString& value);
    void set_pluginImage(const QString& value);
    void set_routerImage(const QString& value);
    void set_windowsImage(const QString& value);
    void set_dialogBgColor(const QColor& value);
    void set_dialogTextColor(const QColor& value);
    void set_dialogButtonTextColor(const QColor& value);
    void set_dialogButtonTextHoverColor(const QColor& value);

 signals:
    // The moc tool generates the bodies of these signals, so they must not be defined by hand. A
    // binding ignores the argument and calls the getter again, which means the member has to hold
    // the new value before the signal is emitted; otherwise the page would read the old one. The
    // argument serves explicit handlers and C++ slots, which receive the new value without another
    // read.
    void bgColorChanged(QColor value);
    void primaryColorChanged(QColor value);
    void linkColorChanged(QColor value);
    void cursorColorChanged(QColor value);
    void comboBoxPopupBorderColorChanged(QColor value);
    void comboBoxPopupItemTextColorChanged(QColor value);
    void comboBoxPopupSelectedItemTextColorChanged(QColor value);
    void comboBoxIndicatorColorChanged(QColor value);
    void comboBoxPopupItemBgColorChanged(QColor value);
    void comboBoxPopupSelectedItemBgColorChanged(QColor value);
    // The argument has the property's own type. Connections written with the SIGNAL macro contain
    // that type as text, so changing QString here would break them at run time rather than at
    // compile time.
    void tooltipImageChanged(QString value);
    void busyIndicatorImageChanged(QString value);
    void backButtonColorChanged(QColor value);
    void backButtonBgColorChanged(QColor value);
    void backButtonHoverBgColorChanged(QColor value);
    void toolBarColorChanged(QColor value);
    void toolBarTextColorChanged(QColor value);
    void primaryTextColorChanged(QColor value);
    void secondaryTextColorChanged(QColor value);
    void descriptionTextColorChanged(QColor value);
    void importantTextColorChanged(QColor value);
    // An expression that reads several properties subscribes to the signal of each. If three of
    // them change during a palette switch, it can run three times, and the earlier runs see a
    // mixture of old and new colours. Such expressions should have no side effects and should
    // tolerate the mixture.
    void actionButtonTextColorChanged(QColor value);
    void actionButtonBgColorChanged(QColor value);
    void actionButtonBorderColorChanged(QColor value);
    void actionButtonHoverTextColorChanged(QColor value);
    void actionButtonHoverBgColorChanged(QColor value);
    void actionButtonHoverBorderColorChanged(QColor value);
    void textEditTextColorChanged(QColor value);
    void textEditPlaceholderColorChanged(QColor value);
    void textEditBorderColorChanged(QColor value);
    void textEditBorderWarningColorChanged(QColor value);
    void textEditSelectionColorChanged(QColor value);
    void borderColorChanged(QColor value);
    void sliderBackgroundColorChanged(QColor value);
    void tooltipBgColorChanged(QColor value);
    void tooltipTextColorChanged(QColor value);
    // QML derives the handler name from the signal: mainPageImageChanged is handled by
    // onMainPageImageChanged. Renaming a signal therefore means changing its NOTIFY entry and any
    // handler of that name as well.
    void mainPageImageChanged(QString value);
    void subscriptionPageImageChanged(QString value);
    void sharePageImageChanged(QString value);
    void giftPageImageChanged(QString value);
    void settingsPageImageChanged(QString value);
    void accountPageImageChanged(QString value);
    void devicesPageImageChanged(QString value);
    void promoPageImageChanged(QString value);
    void faqPageImageChanged(QString value);
    void supportPageImageChanged(QString value);
    void aboutPageImageChanged(QString value);
    void logoutPageImageChanged(QString value);
    void drawerItemBgColorChanged(QColor value);
    void drawerItemBgHoverColorChanged(QColor value);
    void homeBgImageChanged(QString value);
    void homeButtonBgColorChanged(QColor value);
    void homeButtonBgHoverColorChanged(QColor value);
    void locationButtonTextColorChanged(QColor value);
    void subscriptionPaidTextColorChanged(QColor value);
    void burgerColorChanged(QColor value);
    void connectSwitchConnectedColorChanged(QColor value);
    void connectSwitchDisconnectedColorChanged(QColor value);
    void connectSwitchHandleColorChanged(QColor value);
    // Belongs to locationsBgColor, whereas the next signal belongs to locationBgColor. The NOTIFY
    // entry must name the right one: with the two exchanged the code still compiles, but bindings
    // would be woken by the wrong property.
    void locationsBgColorChanged(QColor value);
    void locationBgColorChanged(QColor value);
    void locationBgHoverColorChanged(QColor value);
    void locationCheckImageChanged(QString value);
    void searchImageChanged(QString value);
    void loginSecondaryTextColorChanged(QColor value);
    void tabBarBgColorChanged(QColor value);
    void tabBarHighlightBorderColorChanged(QColor value);
    void tabButtonActiveColorChanged(QColor value);
    void logoShadowColorChanged(QColor value);
    void showPasswordButtonImageChanged(QString value);
    void dontShowPasswordButtonImageChanged(QString value);
    void secondaryButtonColorChanged(QColor value);
    void secondaryButtonHoverColorChanged(QColor value);
    void loginTextEditCursorColorChanged(QColor value);
    void loginTextSelectionColorChanged(QColor value);
    void delimiterLineColorChanged(QColor value);
    void preferencesBlockBgColorChanged(QColor value);
    void switchEnabledCheckedColorChanged(QColor value);
    // Carries a QString, in line with the type of arrowDropDownLeft, while the signals on either
    // side carry a QColor.
    void arrowDropDownLeftChanged(QString value);
    void aboutLinkColorChanged(QColor value);
    void greetingMessageBgColorChanged(QColor value);
    void myMessageBgColorChanged(QColor value);
    void companionMessageBgColorChanged(QColor value);
    void myMessageTextColorChanged(QColor value);
    void companionMessageTextColorChanged(QColor value);
    void chatTextEditBgColorChanged(QColor value);
    void sendButtonImageChanged(QString value);
    void chatTextEditTextColorChanged(QColor value);
    void chatTextEditPlaceholderColorChanged(QColor value);
    void devicesDescriptionTextColorChanged(QColor value);
    void devicesDescriptionBgColorChanged(QColor value);
    void deviceKindTextColorChanged(QColor value);
    void deviceDelegateBgColorChanged(QColor value);
    void deviceDelegateHoverBgColorChanged(QColor value);
    void deviceKickButtonBgColorChanged(QColor value);
    void deviceKickButtonHoverBgColorChanged(QColor value);
    void androidImageChanged(QString value);
    void apkImageChanged(QString value);
    void appleTvImageChanged(QString value);
    void appleImageChanged(QString value);
    void linuxImageChanged(QString value);
    void macosImageChanged(QString value);
    void pluginImageChanged(QString value);
    void routerImageChanged(QString value);
    void windowsImageChanged(QString value);
    void dialogBgColorChanged(QColor value);
    void dialogTextColorChanged(QColor value);
    void dialogButtonTextColorChanged(QColor value);
    void dialogButtonTextHoverColorChanged(QColor value);
    // The one signal here that no Q_PROPERTY names as its NOTIFY, and the one without an argument.
    // It causes no binding to run again; code interested in it has to connect explicitly or write
    // an onStyleChanged handler, and then read the properties it needs.
    void styleChanged();

 private:
    // Declared but not defined in the header, which is enough because apply() takes it by
    // reference. Its layout can change without touching the files that include this header, but
    // code that creates a Palette or reads its fields needs the full definition. Being private,
    // the type cannot be named from outside the class.
    struct Palette;
    // Borrows the palette through a const reference, so it cannot alter it through that parameter,
    // and the same Palette object can be applied repeatedly. A property added to the class has to
    // be handled here as well, or it would keep its old value when the palette changes.
    void apply(const Palette& palette, const char* name);

    // One member for each property, named after it with the prefix m_, which is needed because a
    // member and a getter cannot share a name. Assigning to a member directly changes what the
    // getter returns but emits nothing, so bound pages keep showing the old value until something
    // else makes them read it again. Use the setter unless the signal is emitted by other means.
    QColor m_bgColor;
    QColor m_primaryColor;
    QColor m_linkColor;
    QColor m_cursorColor;
    QColor m_comboBoxPopupBorderColor;
    QColor m_comboBoxPopupItemTextColor;
    QColor m_comboBoxPopupSelectedItemTextColor;
    QColor m_comboBoxIndicatorColor;
    QColor m_comboBoxPopupItemBgColor;
    QColor m_comboBoxPopupSelectedItemBgColor;
    // A null string until assigned. The member type has to agree with the property, getter, setter
    // and signal, so turning an image into a colour, or the reverse, is a change in all five
    // lists.
    QString m_tooltipImage;
    QString m_busyIndicatorImage;
    QColor m_backButtonColor;
    QColor m_backButtonBgColor;
    QColor m_backButtonHoverBgColor;
    QColor m_toolBarColor;
    QColor m_toolBarTextColor;
    QColor m_primaryTextColor;
    QColor m_secondaryTextColor;
    QColor m_descriptionTextColor;
    QColor m_importantTextColor;
    QColor m_actionButtonTextColor;
    QColor m_actionButtonBgColor;
    QColor m_actionButtonBorderColor;
    QColor m_actionButtonHoverTextColor;
    QColor m_actionButtonHoverBgColor;
    QColor m_actionButtonHoverBorderColor;
    QColor m_textEditTextColor;
    QColor m_textEditPlaceholderColor;
    QColor m_textEditBorderColor;
    QColor m_textEditBorderWarningColor;
    QColor m_textEditSelectionColor;
    QColor m_borderColor;
    QColor m_sliderBackgroundColor;
    QColor m_tooltipBgColor;
    QColor m_tooltipTextColor;
    // Each page image is an ordinary member, so adding one changes the size and layout of the
    // class, and every source file that includes this header must be rebuilt.
    QString m_mainPageImage;
    QString m_subscriptionPageImage;
    QString m_sharePageImage;
    QString m_giftPageImage;
    QString m_settingsPageImage;
    QString m_accountPageImage;
    QString m_devicesPageImage;
    QString m_promoPageImage;
    QString m_faqPageImage;
    QString m_supportPageImage;
    QString m_aboutPageImage;
    QString m_logoutPageImage;
    // Members are constructed in the order written here, whatever order a constructor's
    // initialiser list uses. None has an in-class initialiser that refers to another, so the
    // sequence matters for keeping in step with the other lists rather than for start-up.
    QColor m_drawerItemBgColor;
    QColor m_drawerItemBgHoverColor;
    QString m_homeBgImage;
    QColor m_homeButtonBgColor;
    QColor m_homeButtonBgHoverColor;
    QColor m_locationButtonTextColor;
    QColor m_subscriptionPaidTextColor;
    QColor m_burgerColor;
    QColor m_connectSwitchConnectedColor;
    QColor m_connectSwitchDisconnectedColor;
    QColor m_connectSwitchHandleColor;
    QColor m_locationsBgColor;
    QColor m_locationBgColor;
    QColor m_locationBgHoverColor;
    QString m_locationCheckImage;
    QString m_searchImage;
    QColor m_loginSecondaryTextColor;
    QColor m_tabBarBgColor;
    QColor m_tabBarHighlightBorderColor;
    QColor m_tabButtonActiveColor;
    QColor m_logoShadowColor;
    QString m_showPasswordButtonImage;
    QString m_dontShowPasswordButtonImage;
    QColor m_secondaryButtonColor;
    QColor m_secondaryButtonHoverColor;
    QColor m_loginTextEditCursorColor;
    QColor m_loginTextSelectionColor;
    QColor m_delimiterLineColor;
    QColor m_preferencesBlockBgColor;
    QColor m_switchEnabledCheckedColor;
    QString m_arrowDropDownLeft;
    // Stored separately from m_linkColor, so the two link colours may be equal or different in a
    // given palette without any code linking them.
    QColor m_aboutLinkColor;
    QColor m_greetingMessageBgColor;
    QColor m_myMessageBgColor;
    QColor m_companionMessageBgColor;
    QColor m_myMessageTextColor;
    QColor m_companionMessageTextColor;
    QColor m_chatTextEditBgColor;
    QString m_sendButtonImage;
    QColor m_chatTextEditTextColor;
    QColor m_chatTextEditPlaceholderColor;
    QColor m_devicesDescriptionTextColor;
    QColor m_devicesDescriptionBgColor;
    QColor m_deviceKindTextColor;
    QColor m_deviceDelegateBgColor;
    QColor m_deviceDelegateHoverBgColor;
    QColor m_deviceKickButtonBgColor;
    QColor m_deviceKickButtonHoverBgColor;
    QString m_androidImage;
    QString m_apkImage;
    QString m_appleTvImage;
    QString m_appleImage;
    QString m_linuxImage;
    QString m_macosImage;
    QString m_pluginImage;
    QString m_routerImage;
    QString m_windowsImage;
    // A default-constructed QColor is invalid, which is not the same as transparent: isValid()
    // returns false, while its alpha reads as fully opaque. Code that needs to tell whether a
    // colour has been set should test isValid() and not the alpha.
    QColor m_dialogBgColor;
    QColor m_dialogTextColor;
    QColor m_dialogButtonTextColor;
    QColor m_dialogButtonTextHoverColor;
};

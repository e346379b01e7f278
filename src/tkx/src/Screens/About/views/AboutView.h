// The about page's QML object: the description text of the current language and the site's
// links as rich-text anchors, built from the account's site and the theme. The page fills in
// the link colour (the anchors' %3). No presenter: the view reads the two streams itself.
#pragma once

#include <QString>

#include <memory>

#include "ScreensView.h"
#include "rx/rx.h"
#include "ui/ViewProperty.h"

struct AccountInfo;

class ISettingsRepository;

class AboutView : public ScreensView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(QString, text)
    TKX_VIEW_PROPERTY(QString, detailedInfoText)
    TKX_VIEW_PROPERTY(QString, refundText)
    TKX_VIEW_PROPERTY(QString, privacyPolicyText)
    TKX_VIEW_PROPERTY(QString, termsOfServiceText)
    TKX_VIEW_PROPERTY(QString, mailToText)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit AboutView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit AboutView(ScreensContext& context, QObject* parent = nullptr);
    ~AboutView() override;

    // The support address of this build, which the page shows unless its context names another.
    static QString buildSupportEmail();
    // The URL with the user's theme as its query (none for the system's theme).
    QString themedUrl(const QString& url) const;

    void applyAboutText(const std::string& text);
    void applyAccountInfo(const AccountInfo& info);

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::shared_ptr<ISettingsRepository> settings;
    QString supportEmail;
    rx::composite_subscription subscriptions;
};

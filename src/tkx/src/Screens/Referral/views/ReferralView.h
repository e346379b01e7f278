// The referral page's QML object: the account's own referral code to copy, and a code from
// another user to send, with the service's answer for the page's dialog.
#pragma once

#include <QString>
#include <memory>

#include "ScreensView.h"
#include "presenters/IReferralView.h"
#include "presenters/ReferralPresenter.h"
#include "ui/ViewProperty.h"

class ReferralView : public ScreensView, public IReferralView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(QString, referralCode)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit ReferralView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit ReferralView(ScreensContext& context, QObject* parent = nullptr);
    ~ReferralView() override;

    // The code is requested when the view is made; nothing is left to do here.
    Q_INVOKABLE void initialize() {}
    Q_INVOKABLE void promoCodeApplyRequested(const QString& code);

    void showPromoMessage(const std::string& message) override;
    void setReferralCode(const std::string& code) override;
    void refreshAccount() override;

 signals:
    void promoMessageArrived(QString message);

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::unique_ptr<ReferralPresenter> presenter;
};

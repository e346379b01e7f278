// The referral page's QML object: the account's own referral code to copy, and a code from
// another user to send, with the service's answer for the page's dialog.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "presenters/IReferralView.h"
#include "presenters/ReferralPresenter.h"
#include "ui/ViewProperty.h"

class ReferralView : public QObject, public IReferralView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(QString, referralCode)

 public:
    explicit ReferralView(QObject* parent = nullptr);
    ~ReferralView() override;

    // The code is requested when the view is made; nothing is left to do here.
    Q_INVOKABLE void initialize() {}
    Q_INVOKABLE void promoCodeApplyRequested(const QString& code);

    void showPromoMessage(const std::string& message) override;
    void setReferralCode(const std::string& code) override;
    void refreshAccount() override;

 signals:
    void promoMessageArrived(QString message);

 private:
    std::unique_ptr<ReferralPresenter> presenter;
};

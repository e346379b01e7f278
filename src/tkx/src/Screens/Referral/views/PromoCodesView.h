// The promo-code page's QML object: sends the code the user typed and passes the service's
// answer to the page's dialog.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "presenters/IReferralView.h"
#include "presenters/ReferralPresenter.h"

class PromoCodesView : public QObject, public IReferralView {
    Q_OBJECT
 public:
    explicit PromoCodesView(QObject* parent = nullptr);
    ~PromoCodesView() override;

    Q_INVOKABLE void promoCodeApplyRequested(const QString& code);

    void showPromoMessage(const std::string& message) override;
    void setReferralCode(const std::string&) override {}
    void refreshAccount() override;

 signals:
    void promoMessageArrived(QString message);

 private:
    std::unique_ptr<ReferralPresenter> presenter;
};

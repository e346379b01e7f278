// The promo-code page's QML object: sends the code the user typed and passes the service's
// answer to the page's dialog.
#pragma once

#include <QString>
#include <memory>

#include "ScreensView.h"
#include "presenters/IReferralView.h"
#include "presenters/ReferralPresenter.h"

class PromoCodesView : public ScreensView, public IReferralView {
    Q_OBJECT
 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit PromoCodesView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit PromoCodesView(ScreensContext& context, QObject* parent = nullptr);
    ~PromoCodesView() override;

    Q_INVOKABLE void promoCodeApplyRequested(const QString& code);

    void showPromoMessage(const std::string& message) override;
    void setReferralCode(const std::string&) override {}
    void refreshAccount() override;

 signals:
    void promoMessageArrived(QString message);

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::unique_ptr<ReferralPresenter> presenter;
};

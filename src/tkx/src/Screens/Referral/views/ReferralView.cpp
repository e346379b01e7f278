#include "views/ReferralView.h"

#include "ScreensApp.h"

ReferralView::ReferralView(QObject* parent) : QObject(parent) {
    IScreensApp& app = screensApp();
    presenter = std::make_unique<ReferralPresenter>(this, app.repository(), app.observeOnMainThread());
}

ReferralView::~ReferralView() { presenter.reset(); }

void ReferralView::promoCodeApplyRequested(const QString& code) { presenter->applyPromo(code.toStdString()); }

void ReferralView::showPromoMessage(const std::string& message) {
    emit promoMessageArrived(QString::fromStdString(message));
}

void ReferralView::setReferralCode(const std::string& code) { set_referralCode(QString::fromStdString(code)); }

void ReferralView::refreshAccount() { screensApp().refreshAccountInfo(); }

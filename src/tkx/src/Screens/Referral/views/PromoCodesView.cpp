#include "views/PromoCodesView.h"

#include "ScreensApp.h"

PromoCodesView::PromoCodesView(QObject* parent) : QObject(parent) {
    IScreensApp& app = screensApp();
    presenter = std::make_unique<ReferralPresenter>(this, app.repository(), app.observeOnMainThread());
}

PromoCodesView::~PromoCodesView() { presenter.reset(); }

void PromoCodesView::promoCodeApplyRequested(const QString& code) { presenter->applyPromo(code.toStdString()); }

void PromoCodesView::showPromoMessage(const std::string& message) {
    emit promoMessageArrived(QString::fromStdString(message));
}

void PromoCodesView::refreshAccount() { screensApp().refreshAccountInfo(); }

/*
 * Passes promo codes from QML to a presenter and its answers back as a signal; until attach() has
 * made the presenter, a code is dropped without an answer.
 */
#include "views/PromoCodesView.h"

PromoCodesView::PromoCodesView(QObject* parent) : ScreensView(parent) {}

PromoCodesView::PromoCodesView(ScreensContext& context, QObject* parent) : ScreensView(parent) { useContext(context); }

void PromoCodesView::attach(ScreensContext& context) {
    presenter = std::make_unique<ReferralPresenter>(this, context.repository(), context.observeOnMainThread(),
                                                    context.forcedSignOut());
}

// The presenter holds a raw pointer to this view, so it goes first, while the view is still whole.
PromoCodesView::~PromoCodesView() { presenter.reset(); }

void PromoCodesView::promoCodeApplyRequested(const QString& code) {
    if (presenter) presenter->applyPromo(code.toStdString());
}

void PromoCodesView::showPromoMessage(const std::string& message) {
    emit promoMessageArrived(QString::fromStdString(message));
}

void PromoCodesView::refreshAccount() { context()->refreshAccountInfo(); }

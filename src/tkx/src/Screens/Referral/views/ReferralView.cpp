/*
 * Relays codes and answers between QML and a presenter and keeps the account's own code in a
 * property; until attach() has made the presenter, a code sent from the page is dropped without an
 * answer.
 */
#include "views/ReferralView.h"

ReferralView::ReferralView(QObject* parent) : ScreensView(parent) {}

ReferralView::ReferralView(ScreensContext& context, QObject* parent) : ScreensView(parent) { useContext(context); }

void ReferralView::attach(ScreensContext& context) {
    presenter = std::make_unique<ReferralPresenter>(this, context.repository(), context.observeOnMainThread(),
                                                    context.forcedSignOut());
}

// Ended here, before the base classes go, because the presenter calls back through a raw pointer
// to this view.
ReferralView::~ReferralView() { presenter.reset(); }

void ReferralView::promoCodeApplyRequested(const QString& code) {
    if (presenter) presenter->applyPromo(code.toStdString());
}

void ReferralView::showPromoMessage(const std::string& message) {
    emit promoMessageArrived(QString::fromStdString(message));
}

void ReferralView::setReferralCode(const std::string& code) { set_referralCode(QString::fromStdString(code)); }

void ReferralView::refreshAccount() { context()->refreshAccountInfo(); }

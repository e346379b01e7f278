/*
 * Fetches the account's referral code as soon as it is built, and sends promo codes when asked.
 * Both requests are subscribed on the worker and answered on the main thread, where the view is
 * called. Failures of either go through routeFailure() together with the sign-out callback.
 */
#include "presenters/ReferralPresenter.h"

#include <spdlog/spdlog.h>

ReferralPresenter::ReferralPresenter(IReferralView* view, std::shared_ptr<ITKXRepository> repository,
                                     rx::coordination mainThread, ForcedSignOut signOut, rx::coordination worker)
    : view(view),
      repository(std::move(repository)),
      mainThread(std::move(mainThread)),
      worker(std::move(worker)),
      signOut(std::move(signOut)) {
    // `this->` matters: the parameters of the same names have been moved from, and the plain names
    // would mean those emptied ones.
    subscriptions.add(this->repository->accountInfo()
                          .subscribe_on(this->worker)
                          .map([](const AccountInfo& info) { return info.refcode; })
                          .observe_on(this->mainThread)
                          .subscribe([view](const std::string& code) { view->setReferralCode(code); },
                                     [signOut = this->signOut](std::exception_ptr e) {
                                         // The code area stays empty; only the log says why.
                                         routeFailure(e, signOut, [](const RequestFailure& failure) {
                                             spdlog::warn("ReferralPresenter::getref code failed: {}", failure.detail);
                                         });
                                     }));
}

// The callbacks hold the view as a plain pointer, so the view must still exist here, and no answer
// may reach it later.
ReferralPresenter::~ReferralPresenter() { subscriptions.unsubscribe(); }

void ReferralPresenter::applyPromo(const std::string& code) {
    // Copied so that the callbacks capture the view and not the presenter.
    IReferralView* target = view;
    subscriptions.add(repository->applyPromo(code)
                          .subscribe_on(worker)
                          .observe_on(mainThread)
                          .subscribe(
                              [target](const PromoInfo& info) {
                                  if (info.success) {
                                      // An accepted code changes the account, so the refresh is
                                      // started before the message is shown.
                                      target->refreshAccount();
                                      spdlog::info("ReferralPresenter::applyReferralCode: info is ok");
                                  }
                                  spdlog::info("ReferralPresenter::applyReferralCode: promoMessage = {}", info.message);
                                  // Only an empty body reads as neither accepted nor refused: no answer at all.
                                  if (!info.success)
                                      return target->showPromoMessage(
                                          failureText({RequestFailure::Kind::NotUnderstood, {}, {}}).toStdString());
                                  // Reached for an accepted code alone; a refusal arrives as an
                                  // error in the handler below.
                                  target->showPromoMessage(info.message);
                              },
                              [target, signOut = signOut](std::exception_ptr e) {
                                  // The service's answer to a refused code as it is; any other failure in the
                                  // user's words, its detail in the log.
                                  routeFailure(e, signOut, [target](const RequestFailure& failure) {
                                      // The detail goes to the log alone; the user sees the text
                                      // failureText() makes of the failure.
                                      spdlog::warn("ReferralPresenter::applyPromo failed: {}", failure.detail);
                                      target->showPromoMessage(failureText(failure).toStdString());
                                  });
                              }));
}

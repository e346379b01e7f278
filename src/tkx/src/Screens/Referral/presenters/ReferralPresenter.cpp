#include "presenters/ReferralPresenter.h"

#include <spdlog/spdlog.h>

#include "RequestFailure.h"

ReferralPresenter::ReferralPresenter(IReferralView* view, std::shared_ptr<ITKXRepository> repository,
                                     rx::coordination mainThread, rx::coordination worker)
    : view(view), repository(std::move(repository)), mainThread(std::move(mainThread)), worker(std::move(worker)) {
    subscriptions.add(this->repository->accountInfo()
                          .subscribe_on(this->worker)
                          .map([](const AccountInfo& info) { return info.refcode; })
                          .observe_on(this->mainThread)
                          .subscribe([view](const std::string& code) { view->setReferralCode(code); },
                                     [](std::exception_ptr e) {
                                         spdlog::warn("ReferralPresenter::getref code failed: {}", rx::what(e));
                                     }));
}

ReferralPresenter::~ReferralPresenter() { subscriptions.unsubscribe(); }

void ReferralPresenter::applyPromo(const std::string& code) {
    IReferralView* target = view;
    subscriptions.add(repository->applyPromo(code)
                          .subscribe_on(worker)
                          .observe_on(mainThread)
                          .subscribe(
                              [target](const PromoInfo& info) {
                                  if (info.success) {
                                      target->refreshAccount();
                                      spdlog::info("ReferralPresenter::applyReferralCode: info is ok");
                                  }
                                  spdlog::info("ReferralPresenter::applyReferralCode: promoMessage = {}", info.message);
                                  // Only an empty body reads as neither accepted nor refused: no answer at all.
                                  if (!info.success)
                                      return target->showPromoMessage(
                                          failureText({RequestFailure::Kind::NotUnderstood, {}, {}}).toStdString());
                                  target->showPromoMessage(info.message);
                              },
                              [target](std::exception_ptr e) {
                                  // The service's answer to a refused code as it is; any other failure in the
                                  // user's words, its detail in the log.
                                  const RequestFailure failure = classifyFailure(e);
                                  spdlog::warn("ReferralPresenter::applyPromo failed: {}", failure.detail);
                                  target->showPromoMessage(failureText(failure).toStdString());
                              }));
}

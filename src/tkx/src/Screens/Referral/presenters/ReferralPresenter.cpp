#include "presenters/ReferralPresenter.h"

#include <spdlog/spdlog.h>

#include "repository/ReplyError.h"

namespace {

// The service's own text of a refused code; nothing for any other failure.
bool refusal(std::exception_ptr error, std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const ReplyError& e) {
        message = e.serverMessage();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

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
                                  target->showPromoMessage(info.message);
                              },
                              [target](std::exception_ptr e) {
                                  spdlog::warn("ReferralPresenter::applyPromo failed: {}", rx::what(e));
                                  // The service refused the code: its answer is for the user. A failure without
                                  // an answer (transport, parse, an ended session) shows nothing.
                                  std::string message;
                                  if (refusal(e, message)) target->showPromoMessage(message);
                              }));
}

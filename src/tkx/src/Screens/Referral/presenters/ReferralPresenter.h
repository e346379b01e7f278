// The logic of the promo-code and referral pages: fetches the account's referral code at
// construction and sends codes to the service, showing the service's answer whether it
// accepted the code or refused it, and any other failure of the request in the user's words
// (its detail in the log); a request answered that the session is over signs the user out. The
// requests run on a worker thread; results reach the view on the GUI thread.
#pragma once

#include <memory>
#include <string>

#include "RequestFailure.h"
#include "presenters/IReferralView.h"
#include "repository/ITKXRepository.h"
#include "rx/rx.h"

class ReferralPresenter {
 public:
    // `signOut`: the application's forced sign-out (without it, a session over is told as a failure).
    // `worker`: where the requests are made (each subscription a thread of its own).
    ReferralPresenter(IReferralView* view, std::shared_ptr<ITKXRepository> repository, rx::coordination mainThread,
                      ForcedSignOut signOut, rx::coordination worker = rx::observe_on_new_thread());
    ~ReferralPresenter();
    ReferralPresenter(const ReferralPresenter&) = delete;
    ReferralPresenter& operator=(const ReferralPresenter&) = delete;

    void applyPromo(const std::string& code);

 private:
    IReferralView* view;
    std::shared_ptr<ITKXRepository> repository;
    rx::composite_subscription subscriptions;
    rx::coordination mainThread;
    rx::coordination worker;
    ForcedSignOut signOut;
};

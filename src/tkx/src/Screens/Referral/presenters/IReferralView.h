// What the promo-code and referral pages' presenter calls on its view.
#pragma once

#include <string>

class IReferralView {
 public:
    virtual ~IReferralView() = default;
    // The service's answer to a code, accepted or refused, or why the code could not be sent.
    virtual void showPromoMessage(const std::string& message) = 0;
    virtual void setReferralCode(const std::string& code) = 0;
    // A code was accepted: the account data are fetched again.
    virtual void refreshAccount() = 0;
};

// The simulated service's own texts, in English and Russian: its "translations" reply (the
// languages it offers and, per language, the about, support and route-split texts) and its
// answers to codes, sign-ins, registrations and recoveries, each in the request's language. Kept apart from the other
// fixtures so that the pages' tests can show the service's texts without the simulator's keys and pictures.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace websim {

// {"langs": {...}, "translations": {"en": {...}, "ru": {...}}}
nlohmann::json serviceTranslations();

// The answer to a promo or referral code in the interface's language ("en" or "ru"; any other:
// English).
enum class PromoAnswer { Applied, Used, Unknown, ReferralApplied, OwnReferral, ReferralUsed };
std::string promoAnswer(PromoAnswer answer, const std::string& language);

// The service's refusals of a sign-in, registration or recovery, in the same languages.
enum class AccountAnswer { WrongCredentials, EmailTaken, InvalidRegistration, NoSuchAccount, SessionExpired };
std::string accountAnswer(AccountAnswer answer, const std::string& language);

}  // namespace websim

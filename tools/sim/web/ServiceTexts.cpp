/*
 * Builds the translations reply and picks the one-sentence answers to codes and account requests.
 * The functions keep no state, so they can be called from several threads at once. Both answer
 * functions work alike: the language is compared once, a switch returns the text of the matching
 * case, and one enumerator breaks out to the return at the end, which doubles as the fallback.
 */
#include "ServiceTexts.h"

namespace websim {

nlohmann::json serviceTranslations() {
    // The JSON library makes an object of a braced list only when each element is a pair that
    // starts with a string; otherwise it makes an array. A third item in one pair would therefore
    // silently turn its whole level into an array. Both languages carry the same seven text keys,
    // so a key added to one belongs in the other too.
    return {{"langs",
             {{"en", {{"emoji", "🇬🇧"}, {"code", "en"}, {"name", "English"}}},
              {"ru", {{"emoji", "🇷🇺"}, {"code", "ru"}, {"name", "Русский"}}}}},
            {"translations",
             {{"en",
               {{"about-text", "Talvex VPN keeps your connection private."},
                {"sharing-disabled", "Sharing is off"},
                {"sharing-enabled", "Sharing is on"},
                {"support-background", "Write to us, we answer within a day."},
                {"support-popup", "Our support team is here to help."},
                {"subnet-split-main-switch", "Local sites outside the VPN"},
                {"subnet-split-main-tooltip", "Addresses of your country bypass the tunnel."}}},
              {"ru",
               {{"about-text", "Talvex VPN защищает ваше соединение."},
                {"sharing-disabled", "Общий доступ выключен"},
                {"sharing-enabled", "Общий доступ включён"},
                {"support-background", "Напишите нам — мы ответим в течение дня."},
                {"support-popup", "Наша поддержка готова помочь."},
                {"subnet-split-main-switch", "Местные сайты без VPN"},
                {"subnet-split-main-tooltip", "Сайты вашей страны открываются напрямую, минуя VPN."}}}}}};
}

std::string promoAnswer(PromoAnswer answer, const std::string& language) {
    // The match is exact: "ru" gives Russian, while "RU" or "ru-RU" gives English.
    const bool russian = language == "ru";
    switch (answer) {
        case PromoAnswer::Applied:
            return russian ? "Промокод применён" : "Promo code applied";
        case PromoAnswer::Used:
            return russian ? "Этот промокод уже использован" : "This promo code has already been used";
        case PromoAnswer::ReferralApplied:
            return russian ? "Реферальный код принят: после первой оплаты вы оба получите месяц подписки"
                           : "Referral code accepted: after your first payment you both get a month of subscription";
        case PromoAnswer::OwnReferral:
            return russian ? "Нельзя ввести собственный реферальный код" : "You cannot enter your own referral code";
        case PromoAnswer::ReferralUsed:
            return russian ? "Реферальный код уже введён для этого аккаунта"
                           : "A referral code has already been entered for this account";
        // Unknown leaves the switch for the shared return below. With no default label, a compiler
        // can warn when a new enumerator has no case here.
        case PromoAnswer::Unknown:
            break;
    }
    return russian ? "Код не найден" : "Code not found";
}

std::string accountAnswer(AccountAnswer answer, const std::string& language) {
    const bool russian = language == "ru";
    switch (answer) {
        case AccountAnswer::WrongCredentials:
            return russian ? "Неверный адрес эл. почты или пароль" : "Wrong e-mail or password";
        case AccountAnswer::EmailTaken:
            return russian ? "Этот адрес эл. почты уже зарегистрирован" : "This e-mail is already registered";
        case AccountAnswer::InvalidRegistration:
            return russian ? "Неверный адрес эл. почты или слишком короткий пароль"
                           : "Invalid e-mail or password too short";
        case AccountAnswer::NoSuchAccount:
            return russian ? "Нет аккаунта с этим адресом эл. почты" : "No account with this e-mail";
        // SessionExpired takes the same way out as PromoAnswer::Unknown does in promoAnswer.
        case AccountAnswer::SessionExpired:
            break;
    }
    return russian ? "Сеанс истёк" : "Session expired";
}

}  // namespace websim

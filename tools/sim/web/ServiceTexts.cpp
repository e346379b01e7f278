#include "ServiceTexts.h"

namespace websim {

nlohmann::json serviceTranslations() {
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
    const bool russian = language == "ru";
    switch (answer) {
        case PromoAnswer::Applied:
            return russian ? "Промокод применён" : "Promo code applied";
        case PromoAnswer::Used:
            return russian ? "Этот промокод уже использован" : "This promo code has already been used";
        case PromoAnswer::Unknown:
            break;
    }
    return russian ? "Промокод не найден" : "Promo code not found";
}

}  // namespace websim

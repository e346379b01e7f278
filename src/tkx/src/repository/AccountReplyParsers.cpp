// Parsers of the account, web-token, promo, push-registration, country-list and
// translation replies.
#include "repository/ReplyJson.h"
#include "repository/ReplyParsers.h"

using namespace replyjson;

// Links are stored as sent; buildAccountInfo adds the token and the theme later. The end of the
// subscription goes through readPaidTill, as in parsePromoInfo, and not through the plain read.
AccountInfoResponse parseAccountInfo(const std::string& body) {
    return parseReply<AccountInfoResponse>(body, "parseAccountInfo", [](const json& root, AccountInfoResponse& r) {
        readPaidTill(root, "paid_till", r.paid_till);
        read(root, "pay_domain", r.pay_domain);
        read(root, "refcode", r.refcode);
        read(root, "updates_url", r.updates_url);
        read(root, "app_id", r.app_id);
        read(root, "lk_url", r.lk_url);
        read(root, "clients_url", r.clients_url);
        read(root, "faq_url", r.faq_url);
        read(root, "site", r.site);
        // Consumers build "https://" + site, so a protocol-relative "//host" loses its slashes.
        if (r.site.rfind("//", 0) == 0) r.site.erase(0, 2);
        read(root, "actual_build", r.actual_build);
    });
}

WebTokenResponse parseWebTokenResponse(const std::string& body) {
    return parseReply<WebTokenResponse>(body, "parseWebTokenResponse",
                                        [](const json& root, WebTokenResponse& r) { read(root, "token", r.token); });
}

PromoInfo parsePromoInfo(const std::string& body) {
    return parseReply<PromoInfo>(body, "parsePromoInfo", [](const json& root, PromoInfo& r) {
        readPaidTill(root, "paid_till", r.paid_till);
        read(root, "message", r.message);
        // Set last, so a read that throws leaves it untouched.
        r.success = true;
    });
}

bool parseFBRegisterUnregisterReply(const std::string& body) {
    return parseReply<bool>(body, "parseFBRegisterUnregisterReply",
                            [](const json& root, bool& ok) { read(root, "ok", ok); });
}

// Cuts the "networks" text into trimmed lines and skips the blank ones. A missing key counts as an
// empty text and gives an empty list, not a failure. The lines are kept as text; their form is not
// examined here.
GeoResponse parseGeoResponse(const std::string& body) {
    return parseReply<GeoResponse>(body, "parseGeoResponse", [](const json& root, GeoResponse& r) {
        // value() on anything but an object is the library's type error: a bare array fails.
        const std::string text = root.value("networks", std::string());
        static const char* const kSpace = " \t\n\v\f\r";
        std::size_t start = 0;
        // For "a\r\n\nb" the passes see "a\r", an empty line and "b", and store "a" and "b". The
        // test is <= because start may equal the size, after a final line feed or with an empty
        // text; that pass finds a blank line and moves start past the end, which stops the loop.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const auto first = line.find_first_not_of(kSpace);
            if (first != std::string::npos) {
                const auto last = line.find_last_not_of(kSpace);
                // Trimming also removes the carriage return that a CRLF reply leaves at the end of
                // each line.
                r.networks.push_back(line.substr(first, last - first + 1));
            }
            start = end + 1;
        }
    });
}

namespace {

// Inside the translations a null, a missing key or an element that is no object gives an
// empty text; other non-string values still fail.
std::string lenientText(const json& element, const char* key) {
    const json* v = member(element, key);
    if (!v || v->is_null()) return std::string();
    return v->get<std::string>();
}

}  // namespace

// The two sections are independent: one that is missing or is no object is skipped, and the other
// is still read. Inside a section lenientText decides what passes, so a number where a text
// belongs throws and ends the parsing, while a null does not.
TranslationsResponse parseTranslationsResponse(const std::string& body) {
    return parseReply<TranslationsResponse>(
        body, "parseTranslationsResponse", [](const json& root, TranslationsResponse& r) {
            if (const json* langs = member(root, "langs"); langs && langs->is_object()) {
                for (const auto& [name, value] : langs->items()) {
                    LanguageInfo info;
                    info.emoji = lenientText(value, "emoji");
                    info.code = lenientText(value, "code");
                    info.name = lenientText(value, "name");
                    // The map key is the entry's key in the reply, which need not equal the "code"
                    // or "name" text inside it.
                    r.langs.emplace(name, std::move(info));
                }
            }
            if (const json* translations = member(root, "translations"); translations && translations->is_object()) {
                // An entry that is no object still gets its place in the map, with all seven texts
                // empty, so finding a code there does not mean that it has texts.
                for (const auto& [code, value] : translations->items()) {
                    TranslationTexts t;
                    t.about_text = lenientText(value, "about-text");
                    t.sharing_disabled = lenientText(value, "sharing-disabled");
                    t.sharing_enabled = lenientText(value, "sharing-enabled");
                    t.support_background = lenientText(value, "support-background");
                    t.support_popup = lenientText(value, "support-popup");
                    t.subnet_split_main_switch = lenientText(value, "subnet-split-main-switch");
                    t.subnet_split_main_tooltip = lenientText(value, "subnet-split-main-tooltip");
                    // The text object is not used after this, so its strings are moved instead of
                    // copied.
                    r.translations.emplace(code, std::move(t));
                }
            }
        });
}

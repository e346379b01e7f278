// Parsers of the account, web-token, promo, push-registration, country-list and
// translation replies.
#include "ReplyJson.h"
#include "ReplyParsers.h"

using namespace replyjson;

AccountInfoResponse parseAccountInfo(const std::string& body)
{
    AccountInfoResponse r;
    if (body.empty()) return r;
    const json root = parseBody(body);
    checkError(root, "parseAccountInfo");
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
    return r;
}

WebTokenResponse parseWebTokenResponse(const std::string& body)
{
    WebTokenResponse r;
    if (body.empty()) return r;
    const json root = parseBody(body);
    checkError(root, "parseWebTokenResponse");
    read(root, "token", r.token);
    return r;
}

PromoInfo parsePromoInfo(const std::string& body)
{
    PromoInfo r;
    if (body.empty()) return r;
    const json root = parseBody(body);
    checkError(root, "parsePromoInfo");
    readPaidTill(root, "paid_till", r.paid_till);
    read(root, "message", r.message);
    r.success = true;
    return r;
}

bool parseFBRegisterUnregisterReply(const std::string& body)
{
    if (body.empty()) return false;
    const json root = parseBody(body);
    checkError(root, "parseFBRegisterUnregisterReply");
    bool ok = false;
    read(root, "ok", ok);
    return ok;
}

GeoResponse parseGeoResponse(const std::string& body)
{
    GeoResponse r;
    if (body.empty()) return r;
    const json root = parseBody(body);
    checkError(root, "parseGeoResponse");
    // value() on anything but an object is the library's type error: a bare array fails.
    const std::string text = root.value("networks", std::string());
    static const char* const kSpace = " \t\n\v\f\r";
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const auto first = line.find_first_not_of(kSpace);
        if (first != std::string::npos) {
            const auto last = line.find_last_not_of(kSpace);
            r.networks.push_back(line.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return r;
}

namespace {

// Inside the translations a null, a missing key or an element that is no object gives an
// empty text; other non-string values still fail.
std::string lenientText(const json& element, const char* key)
{
    const json* v = member(element, key);
    if (!v || v->is_null()) return std::string();
    return v->get<std::string>();
}

}  // namespace

TranslationsResponse parseTranslationsResponse(const std::string& body)
{
    TranslationsResponse r;
    if (body.empty()) return r;
    const json root = parseBody(body);
    checkError(root, "parseTranslationsResponse");
    if (const json* langs = member(root, "langs"); langs && langs->is_object()) {
        for (const auto& [name, value] : langs->items()) {
            LanguageInfo info;
            info.emoji = lenientText(value, "emoji");
            info.code = lenientText(value, "code");
            info.name = lenientText(value, "name");
            r.langs.emplace(name, std::move(info));
        }
    }
    if (const json* translations = member(root, "translations"); translations && translations->is_object()) {
        for (const auto& [code, value] : translations->items()) {
            TranslationTexts t;
            t.about_text = lenientText(value, "about-text");
            t.sharing_disabled = lenientText(value, "sharing-disabled");
            t.sharing_enabled = lenientText(value, "sharing-enabled");
            t.support_background = lenientText(value, "support-background");
            t.support_popup = lenientText(value, "support-popup");
            t.subnet_split_main_switch = lenientText(value, "subnet-split-main-switch");
            t.subnet_split_main_tooltip = lenientText(value, "subnet-split-main-tooltip");
            r.translations.emplace(code, std::move(t));
        }
    }
    return r;
}

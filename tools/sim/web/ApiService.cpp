/*
 * Answers the simulated web API from the account store, the support store and fixed fixtures. A
 * JSON request enters through handle(), which checks its form, serves sign-in, registration and
 * recovery itself, and for the other paths turns the token into a session before passing on to
 * signedIn(). Log archives come through upload(), which reads the token from a header instead.
 * Malformed requests get a 4xx status, while refusals by the service's own rules are 200 replies
 * with "error" true; "logged" false beside it tells the client that its session is gone.
 */
#include "ApiService.h"
#include "ServiceTexts.h"

#include <strings.h>
#include <ctime>
#include <set>

namespace websim {

namespace {

using json = nlohmann::json;

// Compared as a whole string, so a request must send exactly this type although its body is JSON;
// "application/json" gets a 415.
const char* const kContentType = "text/html; charset=UTF-8";
// Checked in this order, so the reply names the first one missing.
const char* const kClientKeys[] = {"platform", "device_id", "build", "subdomain", "lang"};

ServiceReply jsonReply(const json& body, int status = 200) { return {status, body.dump(), "application/json"}; }

ServiceReply errorReply(const std::string& message, int status = 200) {
    return jsonReply({{"error", true}, {"message", message}}, status);
}

// A missing member and one of another type both give an empty string; callers that must tell them
// from a real empty text ask isStringMember first.
std::string text(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isStringMember(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string();
}

// The client's build as every request names it: major.minor.patch in decimal digits.
bool isBuildText(const std::string& text) {
    // parts counts the dots accepted so far, digits the digits since the last dot.
    int parts = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && digits > 0 && parts < 2) {
            ++parts;
            digits = 0;
        } else {
            return false;
        }
    }
    // "4.1.24" ends with parts 2 and digits 2 and passes; "4.1" has one dot too few, and "4.1."
    // ends with digits 0.
    return parts == 2 && digits > 0;
}

// What is wrong with the client's own fields, whose values the service fixes: the platform
// "win", the build's form and a language of the interface ("en" or "ru"). Empty when all is well.
std::string clientFieldError(const json& body) {
    // device_id and subdomain need only be strings here; an empty one passes.
    for (const char* key : kClientKeys)
        if (!isStringMember(body, key)) return std::string("missing client field ") + key;
    if (text(body, "platform") != "win") return "platform must be \"win\"";
    if (!isBuildText(text(body, "build"))) return "build must be major.minor.patch";
    const std::string lang = text(body, "lang");
    if (lang != "en" && lang != "ru") return "lang must be \"en\" or \"ru\"";
    return {};
}

// The paths that need a session. Each needs its branch in signedIn(): one listed here without it
// would fall through to the push token code at the end.
const std::set<std::string>& sessionPaths() {
    static const std::set<std::string> paths = {"account",       "web-token", "hosts-win",       "wg",
                                                "awg",           "obfs/xray", "obfs/xray-ports", "obfs/t2s",
                                                "translations",  "geo/ru",    "geo/cn",          "promo",
                                                "register-push", "drop-push", "support-history", "support-message"};
    return paths;
}

json loginAnswer(const std::string& token) {
    return {{"error", false}, {"logged", true}, {"env", "prod"}, {"token", token}};
}

}  // namespace

ApiService::ApiService(const std::string& domain) : domain_(domain), fixtures_(domain) {}

// Also true for support-file, which handle() turns away because upload() serves it.
bool ApiService::knows(const std::string& path) {
    return sessionPaths().count(path) || path == "auth" || path == "register-pw" || path == "recover" ||
           path == "support-file";
}

ServiceReply ApiService::flag(const std::string& path) const {
    const auto it = fixtures_.flags.find(path);
    if (it == fixtures_.flags.end()) return {404, "no such flag", "text/plain"};
    return {200, it->second, "image/png"};
}

ServiceReply ApiService::appcast(const std::string& path) const {
    // Paths are matched whole, so a feed in another language or folder is a 404.
    static const std::set<std::string> feeds = {"/updates/win/appcast_en.xml", "/updates/win/appcast_ru.xml",
                                                "/updates/win/beta/appcast_en.xml", "/updates/win/beta/appcast_ru.xml"};
    if (!feeds.count(path)) return {404, "no such feed", "text/plain"};
    // One build newer than the account's actual build: the updater reports its version, and
    // offers it only to beta testers and manual checks.
    const bool beta = path.find("/beta/") != std::string::npos;
    // These are tied by hand to the "4.1.24" that signedIn() reports as actual_build: raising that
    // one means raising both of these to keep the feeds ahead of it. The version also goes into
    // the file name, as in setup-4.1.25.exe.
    const std::string version = beta ? "4.1.26" : "4.1.25";
    return {200,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<rss version=\"2.0\" xmlns:feed=\"urn:tkx-websim:feed\"><channel>"
            "<title>Talvex VPN</title><item><title>Build " +
                version + "</title><feed:version>" + version + "</feed:version><enclosure url=\"https://" + domain_ +
                "/updates/win/setup-" + version +
                ".exe\" feed:os=\"windows\" length=\"1\" type=\"application/octet-stream\"/></item></channel></rss>",
            "application/xml"};
}

// The checks run from the outside in: path, method, content type, JSON, client fields. The code
// after them can therefore rely on an object body with a valid platform, build and language.
ServiceReply ApiService::handle(const std::string& method, const std::string& path, const std::string& contentType,
                                const std::string& rawBody) {
    if (!knows(path) || path == "support-file") return {404, "unknown path", "text/plain"};
    if (method != "POST") return errorReply("method not allowed", 405);
    if (contentType != kContentType) return errorReply("unexpected content type: " + contentType, 415);
    // Parsed without exceptions: broken JSON gives a discarded value, which the next check refuses
    // together with arrays and plain values.
    const json body = json::parse(rawBody, nullptr, false);
    if (!body.is_object()) return errorReply("the body is no JSON object", 400);
    if (const std::string error = clientFieldError(body); !error.empty()) return errorReply(error, 400);
    const std::string deviceId = text(body, "device_id");
    const std::string platform = text(body, "platform");

    if (path == "auth") {
        if (!isStringMember(body, "email") || !isStringMember(body, "password"))
            return errorReply("email and password are required", 400);
        // client_to_kick is optional: when absent, text() gives an empty string and signIn signs
        // nobody out.
        const auto r = store_.signIn(text(body, "email"), text(body, "password"), deviceId, platform,
                                     text(body, "client_to_kick"));
        switch (r.result) {
            case AccountStore::SignInResult::Ok:
                return jsonReply(loginAnswer(r.token));
            case AccountStore::SignInResult::UnknownUser:
            // Both cases share one answer, so the reply does not tell whether the e-mail or the
            // password was wrong.
            case AccountStore::SignInResult::WrongPassword:
                return errorReply(accountAnswer(AccountAnswer::WrongCredentials, text(body, "lang")));
            // The message is a fixed key here, not a text in the client's language. The ids in
            // "clients" are the ones a repeated sign-in can send as client_to_kick.
            case AccountStore::SignInResult::DeviceLimit: {
                json clients = json::array();
                for (const auto& d : r.devices)
                    clients.push_back({{"id", d.id},
                                       {"is_tv", d.isTv},
                                       {"name", d.name},
                                       {"platform_code", d.platformCode},
                                       {"platform", d.platform},
                                       {"last_activity", d.lastActivity}});
                return jsonReply({{"error", true},
                                  {"message", "max_logins_reached"},
                                  {"clients_url", "https://lk.tkx.test/clients"},
                                  {"clients", clients}});
            }
        }
    }
    if (path == "register-pw") {
        // The password is called "pw" on this path and "password" on auth; a body with "password"
        // is refused even when "pw" is there too.
        if (!isStringMember(body, "email") || !isStringMember(body, "pw") || body.contains("password"))
            return errorReply("email and pw are required", 400);
        const std::string email = text(body, "email");
        // The length is in bytes: "abcde" has 5 and fails, "abcdef" passes. The e-mail needs no
        // more than an @ somewhere.
        if (email.find('@') == std::string::npos || text(body, "pw").size() < 6)
            return errorReply(accountAnswer(AccountAnswer::InvalidRegistration, text(body, "lang")));
        const auto token = store_.registerAccount(email, text(body, "pw"), deviceId, platform);
        // An empty result means only that the e-mail is taken; the account and its first session
        // exist otherwise.
        if (!token) return errorReply(accountAnswer(AccountAnswer::EmailTaken, text(body, "lang")));
        return jsonReply(loginAnswer(*token));
    }
    if (path == "recover") {
        // A body that carries a password under either name is refused, even with a good e-mail.
        if (!isStringMember(body, "email") || body.contains("password") || body.contains("pw"))
            return errorReply("email is required", 400);
        if (!store_.hasAccount(text(body, "email")))
            return errorReply(accountAnswer(AccountAnswer::NoSuchAccount, text(body, "lang")));
        // "logged" is false because recovery issues no token; nothing in the store changes.
        return jsonReply({{"error", false}, {"logged", false}, {"env", "prod"}});
    }

    // A request without a token looks up an empty string. No session is filed under one, so it
    // gets the same answer as an unknown token.
    const auto session = store_.session(text(body, "token"));
    if (!session)
        return jsonReply({{"error", true},
                          {"logged", false},
                          {"message", accountAnswer(AccountAnswer::SessionExpired, text(body, "lang"))}});
    return signedIn(path, body, *session);
}

// Serves the paths of sessionPaths() one by one, each branch returning its reply; what is left at
// the end is register-push and drop-push. The account is a copy taken before any of the work, so
// later changes in the store do not show in it.
ServiceReply ApiService::signedIn(const std::string& path, const json& body, const SimSession& session) {
    const auto account = store_.account(session.email);
    if (!account) return jsonReply({{"error", true}, {"logged", false}, {"message", "Account removed"}});
    if (path == "account") {
        return jsonReply({{"paid_till", account->paidTill},
                          {"pay_domain", "pay.tkx.test"},
                          {"refcode", account->refcode},
                          {"app_id", account->appId},
                          {"updates_url", "https://" + domain_ + "/updates"},
                          {"lk_url", "https://lk.tkx.test/account?from=app"},
                          {"clients_url", "https://lk.tkx.test/clients"},
                          {"faq_url", "https://tkx.test/faq"},
                          {"site", "//tkx.test"},
                          {"actual_build", "4.1.24"}});
    }
    if (path == "web-token") return jsonReply({{"token", session.webToken}});
    if (path == "hosts-win") {
        // The stamps go into a copy, which leaves the fixture as it was. They are read on each
        // request, so a setStamps call shows in the next reply.
        json hosts = fixtures_.hosts;
        hosts["split_ru_updated_at"] = store_.ruStamp();
        hosts["split_cn_updated_at"] = store_.cnStamp();
        return jsonReply(hosts);
    }
    if (path == "wg") return jsonReply(fixtures_.wg);
    if (path == "awg") return jsonReply(fixtures_.awg);
    // Sent as the stored text, without the parse and dump that could change its layout.
    if (path == "obfs/xray") return {200, fixtures_.xrayTemplate, "application/json"};
    if (path == "obfs/xray-ports") return jsonReply(fixtures_.xrayPorts);
    if (path == "obfs/t2s") return jsonReply(fixtures_.t2s);
    if (path == "translations") return jsonReply(fixtures_.translations);
    if (path == "geo/ru") return jsonReply({{"networks", fixtures_.ruNetworks}});
    if (path == "geo/cn") return jsonReply({{"networks", fixtures_.cnNetworks}});
    if (path == "promo") {
        if (!isStringMember(body, "promo")) return errorReply("promo is required", 400);
        // applyPromo fills this in only for Applied, the one case below that reads it.
        std::int64_t paidTill = 0;
        const std::string lang = text(body, "lang");
        switch (store_.applyPromo(session.email, text(body, "promo"), &paidTill)) {
            case AccountStore::PromoResult::Applied:
                return jsonReply(
                    {{"error", false}, {"message", promoAnswer(PromoAnswer::Applied, lang)}, {"paid_till", paidTill}});
            case AccountStore::PromoResult::Used:
                return errorReply(promoAnswer(PromoAnswer::Used, lang));
            case AccountStore::PromoResult::Unknown:
                return errorReply(promoAnswer(PromoAnswer::Unknown, lang));
            case AccountStore::PromoResult::ReferralApplied:
                // The copy taken before applyPromo will do here, because a referral code does not
                // change the paid time.
                return jsonReply({{"error", false},
                                  {"message", promoAnswer(PromoAnswer::ReferralApplied, lang)},
                                  {"paid_till", account->paidTill}});
            case AccountStore::PromoResult::OwnReferral:
                return errorReply(promoAnswer(PromoAnswer::OwnReferral, lang));
            case AccountStore::PromoResult::ReferralUsed:
                return errorReply(promoAnswer(PromoAnswer::ReferralUsed, lang));
        }
    }
    if (path == "support-history") {
        if (!isStringMember(body, "id")) return errorReply("id is required", 400);
        // Support messages are kept by session token, not by e-mail: support-message and upload()
        // append under the same key.
        return jsonReply(support_.history(text(body, "token")));
    }
    if (path == "support-message") {
        // A message, or the text of the main log sent as one.
        if (isStringMember(body, "message")) support_.append(text(body, "token"), "user", text(body, "message"));
        else if (isStringMember(body, "file")) support_.append(text(body, "token"), "user", "log sent");
        else return errorReply("message or file is required", 400);
        // Reached only after something was appended; when both members are there, the message is
        // kept and the file ignored.
        return jsonReply({{"error", false}});
    }
    // register-push, drop-push. A sign-out sends the stored token, which is empty when the
    // receiver never registered one: dropping it changes nothing and succeeds.
    if (!isStringMember(body, "fb_token") || (path == "register-push" && text(body, "fb_token").empty()))
        return errorReply("fb_token is required", 400);
    // The last argument is true for register-push, which adds the token, and false for drop-push,
    // which removes it.
    store_.setPushToken(session.email, text(body, "fb_token"), path == "register-push");
    return jsonReply({{"ok", true}});
}

// The multipart counterpart of handle(): build, platform and token come in headers instead of body
// members. Nothing is stored until every check has passed, so a refused upload leaves no trace in
// the support history.
ServiceReply ApiService::upload(const std::string& method, const std::string& contentType,
                                const std::multimap<std::string, std::string>& headers,
                                const std::vector<UploadPart>& parts) {
    if (method != "POST") return errorReply("method not allowed", 405);
    // rfind from position 0 tests only the start of the text, since the boundary after it differs
    // between requests.
    if (contentType.rfind("multipart/form-data; boundary=", 0) != 0)
        return errorReply("unexpected content type: " + contentType, 415);
    // Header names are case-insensitive.
    const auto header = [&headers](const char* name) {
        // The map orders its keys by exact bytes, so find() would miss "x-tkx-build"; hence the
        // walk over all entries. The first match wins, and an absent header gives an empty string,
        // which the checks below refuse.
        for (const auto& [key, value] : headers)
            if (strcasecmp(key.c_str(), name) == 0) return value;
        return std::string();
    };
    const std::string build = header("X-TKX-Build");
    // The build has another form here than in the JSON bodies: "0a1b2c3" passes, while "4.1.24"
    // and capital letters do not.
    if (build.size() != 7 || build.find_first_not_of("0123456789abcdef") != std::string::npos)
        return errorReply("X-TKX-Build must be seven hexadecimal digits", 400);
    if (header("X-TKX-Platform") != "win") return errorReply("X-TKX-Platform must be \"win\"", 400);
    // The count is tested first, so parts[0] is read only when it exists.
    if (parts.size() != 1 || parts[0].name != "file") return errorReply("one part named file is required", 400);
    const UploadPart& file = parts[0];
    if (file.filename != "logs.zip" || file.contentType != "application/octet-stream" || file.content.empty())
        return errorReply("the part file must be a non-empty logs.zip of application/octet-stream", 400);
    const std::string token = header("X-TKX-Token");
    const auto session = store_.session(token);
    // The message is a fixed text, as upload() reads no language from the request.
    if (!session) return jsonReply({{"error", true}, {"logged", false}, {"message", "Session expired"}});
    support_.keepArchive(token, file.content);
    // The archive itself is kept apart; this line makes the upload show in the same history as the
    // written messages.
    support_.append(token, "user", "log files sent");
    return jsonReply({{"error", false}});
}

}  // namespace websim

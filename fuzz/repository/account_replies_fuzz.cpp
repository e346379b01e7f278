// The account, web-token, promo and push-registration replies: a record or an exception,
// never a crash. The first byte picks the parser.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <string>

#include "repository/AccountInfoBuilder.h"
#include "repository/ReplyParsers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::string body(rest);
    // Any standard exception is an accepted answer here, so an input fails only by a crash, a
    // failed check or something thrown that is not a std::exception.
    try {
        switch (selector % 4) {
            case 0:
                // The builder runs only on a reply that parsed; its token and last argument are
                // fixed, so the result depends on the body alone.
                buildAccountInfo(parseAccountInfo(body), WebTokenResponse{"t"}, 0);
                break;
            case 1:
                parseWebTokenResponse(body);
                break;
            case 2: {
                const auto promo = parsePromoInfo(body);
                // For a reply that does not throw, success tells only whether the body was empty.
                // The "error" seed has a body, so it must either throw or come out with success
                // set.
                FUZZ_CHECK(promo.success == !body.empty());
                break;
            }
            default:
                parseFBRegisterUnregisterReply(body);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    // The first byte picks the case, so "logout" is read as an account reply and "error" as a
    // promo reply. paid_till comes once as an integer and once as 1.5e9.
    return {{"account", std::string(1, '\0') + R"({"paid_till": 1800000000, "pay_domain": "pay.tkx.test",
                "refcode": "ref", "app_id": "id1", "updates_url": "https://u.tkx.test/feed",
                "lk_url": "https://lk.tkx.test/account?from=app#top", "clients_url": "https://lk.tkx.test/c",
                "faq_url": "https://tkx.test/faq", "site": "//tkx.test", "actual_build": "4.1.24"})"},
            {"web-token", std::string(1, '\1') + R"({"token": "abc"})"},
            {"promo", std::string(1, '\2') + R"({"error": false, "message": "ok", "paid_till": 1.5e9})"},
            {"push", std::string(1, '\3') + R"({"ok": true})"},
            {"logout", std::string(1, '\0') + R"({"error": true, "logged": false, "message": "x"})"},
            {"error", std::string(1, '\2') + R"({"error": true, "message": "Promo code not found"})"}};
}

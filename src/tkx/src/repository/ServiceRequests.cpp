/*
 * Builds single POST-style calls for promo codes and push tokens, each carrying the token and
 * client facts as JSON, and maps the reply text through its parser.
 */
#include "repository/ServiceRequests.h"

#include "repository/ReplyParsers.h"
#include "settings/ISettingsRepository.h"
#include "web/RequestParams.h"
#include "web/WebExecuter.h"

namespace {

const std::unordered_map<std::string, std::string> kHeaders = {{"Content-Type", "text/html; charset=UTF-8"}};

}  // namespace

rx::observable<PromoInfo> applyPromoRequest(const std::shared_ptr<WebExecuter>& executer,
                                            const std::shared_ptr<ISettingsRepository>& settings,
                                            const std::string& code) {
    WebRequest request;
    request.path = "promo";
    // Anything thrown while the body is built leaves this function directly instead of arriving
    // through the observable.
    request.body = RequestParams(settings->token()).addClientInfo(*executer).set("promo", code).toJson();
    request.headers = kHeaders;
    return executer->request(std::move(request)).map([](const std::string& body) { return parsePromoInfo(body); });
}

rx::observable<bool> pushTokenRequest(const std::shared_ptr<WebExecuter>& executer, const std::string& path,
                                      const std::string& token, const std::string& pushToken) {
    // Wrapping the request in flat_map gives each subscription a freshly built body. The captures
    // are copies because the caller's references may be gone by the time of subscription.
    return rx::observable<>::just(true)
        .flat_map([executer, path, token, pushToken](bool) {
            WebRequest request;
            request.path = path;
            request.body = RequestParams(token).addClientInfo(*executer).set("fb_token", pushToken).toJson();
            request.headers = kHeaders;
            return executer->request(std::move(request));
        })
        .map([](const std::string& body) { return parseFBRegisterUnregisterReply(body); });
}

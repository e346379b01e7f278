// The repository's one-shot requests to the web API: redeeming a promo code and
// registering or dropping the push token. No request mode, cache, fallback, thread change
// or log: every failure reaches the subscriber unchanged.
#pragma once

#include <memory>
#include <string>

#include "repository/PromoInfo.h"
#include "rx/rx.h"

class ISettingsRepository;
class WebExecuter;

// The body is built at the call, with the token stored then.
rx::observable<PromoInfo> applyPromoRequest(const std::shared_ptr<WebExecuter>& executer,
                                            const std::shared_ptr<ISettingsRepository>& settings,
                                            const std::string& code);

// POST of `path` ("register-push" or "drop-push"); the body is built at each subscription
// from the given tokens.
rx::observable<bool> pushTokenRequest(const std::shared_ptr<WebExecuter>& executer, const std::string& path,
                                      const std::string& token, const std::string& pushToken);

// The answer to a promo code: accepted (success), the service's message and the new end of
// the subscription. An empty answer has success false.
#pragma once

#include <cstdint>
#include <string>

struct PromoInfo {
    bool success = false;
    std::string message;
    std::int64_t paid_till = 0;
};

// The reply of "account": the subscription's end and the account's links as the service
// sends them.
#pragma once

#include <cstdint>
#include <string>

struct AccountInfoResponse {
    std::int64_t paid_till = 0;  // seconds since the Unix epoch
    std::string pay_domain;
    std::string refcode;
    std::string app_id;
    std::string updates_url;
    std::string lk_url;
    std::string clients_url;
    std::string faq_url;
    std::string site;
    std::string actual_build;
};

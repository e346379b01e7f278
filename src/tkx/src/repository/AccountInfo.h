// The signed-in account as the rest of the client sees it: whether the subscription is paid,
// the account's identifiers and the finished links of its web pages.
#pragma once

#include <cstdint>
#include <string>

struct AccountInfo {
    std::int64_t paid_till = 0;  // seconds since the Unix epoch (UTC)
    bool paid = false;
    std::string pay_domain;
    std::string refcode;
    std::string app_id;
    std::string updates_url;
    std::string lk_url;       // with the web token and the theme
    std::string clients_url;  // with the web token and the theme
    std::string faq_url;      // with the theme
    std::string gift_url;
    std::string site;  // the web site's host, without a scheme
    std::string actual_build;
    std::string st_url;

    bool operator==(const AccountInfo& o) const {
        return paid_till == o.paid_till && paid == o.paid && pay_domain == o.pay_domain && refcode == o.refcode &&
               app_id == o.app_id && updates_url == o.updates_url && lk_url == o.lk_url &&
               clients_url == o.clients_url && faq_url == o.faq_url && gift_url == o.gift_url && site == o.site &&
               actual_build == o.actual_build && st_url == o.st_url;
    }
    bool operator!=(const AccountInfo& o) const { return !(*this == o); }
};

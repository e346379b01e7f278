// The baseline country lists staged beside the program: the client's own reader takes every
// line of them as a well-formed range, each list holds the address space of its country (a
// few networks every list of that country has), and the ranges are canonical, sorted and
// disjoint. Nothing here depends on the database's contents beyond those anchors.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPair>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "repository/CountryLists.h"

namespace {

struct Anchors {
    const char* name;
    std::vector<const char*> inside;   // addresses of well-known networks of the country
    std::vector<const char*> outside;  // addresses elsewhere
};

std::vector<QPair<QHostAddress, int>> parsed(const std::vector<std::string>& cidrs) {
    std::vector<QPair<QHostAddress, int>> out;
    for (const auto& cidr : cidrs) out.push_back(QHostAddress::parseSubnet(QString::fromStdString(cidr)));
    return out;
}

bool covers(const std::vector<QPair<QHostAddress, int>>& ranges, const char* address) {
    const QHostAddress a(QString::fromLatin1(address));
    for (const auto& range : ranges)
        if (a.isInSubnet(range)) return true;
    return false;
}

// The range's first address in 128 bits: IPv4 first (as ::ffff:a.b.c.d), then IPv6.
std::pair<int, Q_IPV6ADDR> order(const QPair<QHostAddress, int>& range) {
    const bool v4 = range.first.protocol() == QAbstractSocket::IPv4Protocol;
    return {v4 ? 0 : 1, range.first.toIPv6Address()};
}

TEST(BaselineCountryLists, AreStagedReadableAndHoldTheirCountry) {
    const char* appDir = std::getenv("TKX_APP_DIR");
    ASSERT_TRUE(appDir && *appDir);
    detail::setBaselineFolderForTesting(appDir);
    const Anchors lists[] = {
        // Yandex's public DNS and its IPv6 network; China's public DNS and China Telecom's IPv6.
        {"ru", {"77.88.8.8", "2a02:6b8::feed:ff"}, {"114.114.114.114", "8.8.8.8", "240e::1", "2001:db8::1"}},
        {"cn", {"114.114.114.114", "240e::1"}, {"77.88.8.8", "8.8.8.8", "2a02:6b8::1", "192.0.2.1"}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        const std::vector<std::string> cidrs = loadBaselineCidrs(list.name);
        ASSERT_GT(cidrs.size(), 1000u) << "a country's list, not a demo one";
        std::size_t dropped = 0;
        EXPECT_EQ(wellFormedCidrs(cidrs, &dropped).size(), cidrs.size());
        EXPECT_EQ(dropped, 0u);

        const auto ranges = parsed(cidrs);
        std::size_t v6 = 0;
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            const auto& r = ranges[k];
            ASSERT_FALSE(r.first.isNull()) << cidrs[k];
            // Canonical: the text names the network itself, with no host bits.
            EXPECT_EQ(r.first, QHostAddress(QString::fromStdString(cidrs[k].substr(0, cidrs[k].find('/')))))
                << cidrs[k];
            if (r.first.protocol() == QAbstractSocket::IPv6Protocol) ++v6;
            if (k > 0) {
                const auto a = order(ranges[k - 1]), b = order(r);
                const bool before =
                    a.first < b.first || (a.first == b.first && std::memcmp(&a.second, &b.second, 16) < 0);
                EXPECT_TRUE(before) << cidrs[k - 1] << " then " << cidrs[k];
                EXPECT_FALSE(r.first.isInSubnet(ranges[k - 1])) << cidrs[k - 1] << " holds " << cidrs[k];
            }
        }
        EXPECT_GT(v6, 0u) << "IPv6 ranges too";
        for (const char* address : list.inside) EXPECT_TRUE(covers(ranges, address)) << address;
        for (const char* address : list.outside) EXPECT_FALSE(covers(ranges, address)) << address;
    }
}

}  // namespace

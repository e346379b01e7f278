#include "CountryRanges.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace geoip {

namespace {

using Address = unsigned __int128;

// The database's own values: the kinds of country database, and where its records stop
// naming trie nodes and start naming countries.
constexpr int kCountryEdition = 1;
constexpr int kCountryEditionV6 = 12;
constexpr int kOlderEditionOffset = 105;  // editions from 106 on are older numberings of the same
constexpr std::uint32_t kCountryBegin = 16776960;
constexpr std::size_t kRecordBytes = 3;
constexpr std::size_t kMaxInfoSearch = 20;

// The edition named after three 0xFF bytes near the end of the file, or -1.
int editionOf(const std::string& db) {
    for (std::size_t back = 0; back < kMaxInfoSearch && db.size() >= back + 4; ++back) {
        const std::size_t at = db.size() - 3 - back;
        if (static_cast<unsigned char>(db[at]) == 0xFF && static_cast<unsigned char>(db[at + 1]) == 0xFF &&
            static_cast<unsigned char>(db[at + 2]) == 0xFF) {
            if (at + 3 >= db.size()) return -1;
            int edition = static_cast<unsigned char>(db[at + 3]);
            if (edition >= 106) edition -= kOlderEditionOffset;
            return edition;
        }
    }
    return -1;
}

struct Walk {
    const std::string& db;
    int bits;
    std::uint32_t country;
    std::vector<std::pair<Address, Address>> ranges;  // first and last address
    std::string error;

    std::uint32_t record(std::uint32_t node, int branch) const {
        const std::size_t at = (std::size_t(node) * 2 + std::size_t(branch)) * kRecordBytes;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < kRecordBytes; ++k)
            value |= std::uint32_t(static_cast<unsigned char>(db[at + k])) << (8 * k);
        return value;
    }

    // Node `node` stands for the addresses that begin with the `depth` bits of `prefix`.
    void visit(std::uint32_t node, int depth, Address prefix) {
        if (!error.empty()) return;
        if ((std::size_t(node) + 1) * 2 * kRecordBytes > db.size() || depth >= bits) {
            error = "a trie node outside the file or deeper than an address";
            return;
        }
        for (int branch = 0; branch < 2; ++branch) {
            const Address start = prefix | (Address(branch) << (bits - depth - 1));
            const std::uint32_t next = record(node, branch);
            if (next < kCountryBegin) {
                visit(next, depth + 1, start);
            } else if (next - kCountryBegin == country) {
                const Address size = Address(1) << (bits - depth - 1);
                ranges.emplace_back(start, start + (size - 1));
            }
        }
    }
};

std::string textOf(Address address, int length, int bits) {
    char text[INET6_ADDRSTRLEN] = {};
    if (bits == 32) {
        unsigned char b[4];
        for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(address >> (8 * (3 - k)));
        inet_ntop(AF_INET, b, text, sizeof text);
    } else {
        unsigned char b[16];
        for (int k = 0; k < 16; ++k) b[k] = static_cast<unsigned char>(address >> (8 * (15 - k)));
        inet_ntop(AF_INET6, b, text, sizeof text);
    }
    return std::string(text) + "/" + std::to_string(length);
}

// The fewest CIDR blocks that cover [first, last] exactly.
void appendBlocks(Address first, Address last, int bits, std::vector<std::string>& out) {
    for (;;) {
        int length = bits;
        // Grow the block while `first` stays aligned to it and it stays within the range.
        while (length > 0 && bits - length + 1 < 128) {
            const Address size = Address(1) << (bits - length + 1);
            if ((first & (size - 1)) != 0 || first + (size - 1) > last || first + (size - 1) < first) break;
            --length;
        }
        out.push_back(textOf(first, length, bits));
        const Address blockLast = first + ((Address(1) << (bits - length)) - 1);
        if (blockLast >= last) return;
        first = blockLast + 1;
    }
}

}  // namespace

int countryIndex(const std::string& code) {
    // Positions in the databases' fixed table of country codes.
    if (code == "RU") return 185;
    if (code == "CN") return 48;
    return -1;
}

std::vector<std::string> countryCidrs(const std::string& database, int countryIndex, std::string& error) {
    const int edition = editionOf(database);
    if (edition != kCountryEdition && edition != kCountryEditionV6) {
        error = "not a country database";
        return {};
    }
    const int bits = edition == kCountryEdition ? 32 : 128;
    Walk walk{database, bits, std::uint32_t(countryIndex), {}, {}};
    walk.visit(0, 0, 0);
    if (!walk.error.empty()) {
        error = walk.error;
        return {};
    }
    auto& ranges = walk.ranges;
    if (bits == 128) {
        // Global unicast space only: [2000::, 3fff:ffff:...].
        const Address low = Address(1) << 125;
        const Address high = (Address(1) << 126) - 1;
        std::vector<std::pair<Address, Address>> kept;
        for (auto [first, last] : ranges)
            if (last >= low && first <= high) kept.emplace_back(std::max(first, low), std::min(last, high));
        ranges = std::move(kept);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<Address, Address>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && merged.back().second != ~Address(0) && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else merged.push_back(r);
    }
    std::vector<std::string> cidrs;
    for (const auto& [first, last] : merged) appendBlocks(first, last, bits, cidrs);
    return cidrs;
}

}  // namespace geoip

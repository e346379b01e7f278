/*
 * Reads the question of a DNS query and builds replies as byte strings. Every reply begins with
 * the same header and echoed question, and answers are appended after it. An answer names its
 * owner by a pointer into that question, so the question must directly follow the fixed header. No
 * state is kept, and framing is left to the callers.
 */
#include "DnsWire.h"

#include <arpa/inet.h>

namespace websim {
namespace {

void put16(std::string& out, unsigned v) {
    out.push_back(char((v >> 8) & 0xFF));
    out.push_back(char(v & 0xFF));
}

// "a.bc" becomes 1 'a' 2 'b' 'c' 0. Empty labels are skipped, because a zero length would end the
// name early.
void putName(std::string& out, const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        if (dot > start) {
            out.push_back(char(dot - start));
            out.append(name, start, dot - start);
        }
        start = dot + 1;
    }
    out.push_back('\0');
}

std::string header(const DnsQuestion& q, int rcode, unsigned answers) {
    std::string out;
    put16(out, q.id);
    // The constant sets the response, recursion desired and recursion available bits; rcode 2
    // gives 0x8182.
    put16(out, 0x8180u | unsigned(rcode & 0x0F));
    put16(out, 1);
    put16(out, answers);
    put16(out, 0);
    put16(out, 0);
    putName(out, q.name);
    put16(out, q.qtype);
    put16(out, 1);
    return out;
}

void answerHead(std::string& out, unsigned type, unsigned rdlength) {
    // The top two bits mark a pointer; the rest is offset 12, the header's length.
    put16(out, 0xC00C);  // pointer to the question's name
    put16(out, type);
    put16(out, 1);
    // The TTL is 32 bits wide, so 60 seconds goes out as the halves 0 and 60.
    put16(out, 0);
    put16(out, 60);
    put16(out, rdlength);
}

}  // namespace

// Any early return leaves `valid` false, though the id and some labels may already be filled in.
DnsQuestion parseQuestion(const std::string& query) {
    DnsQuestion q;
    const auto* p = reinterpret_cast<const unsigned char*>(query.data());
    if (query.size() < 12) return q;
    q.id = uint16_t((p[0] << 8) | p[1]);
    size_t pos = 12;
    while (pos < query.size() && p[pos] != 0) {
        const size_t len = p[pos];
        // A length of 64 or more is no plain label (compression pointers start at 192).
        if (len >= 64 || pos + 1 + len > query.size()) return q;
        if (!q.name.empty()) q.name.push_back('.');
        q.name.append(query, pos + 1, len);
        pos += len + 1;
    }
    // Five bytes must remain: the name's closing zero, the type and the class.
    if (pos + 5 > query.size()) return q;
    q.qtype = uint16_t((p[pos + 1] << 8) | p[pos + 2]);
    q.valid = true;
    return q;
}

std::string buildTxtReply(const DnsQuestion& question, const std::vector<std::vector<std::string>>& records) {
    std::string out = header(question, 0, unsigned(records.size()));
    for (const auto& strings : records) {
        std::string rdata;
        for (const auto& s : strings) {
            // The length is a single byte, so longer text must first pass through
            // splitCharacterStrings.
            rdata.push_back(char(s.size()));
            rdata += s;
        }
        answerHead(out, 16, unsigned(rdata.size()));
        out += rdata;
    }
    return out;
}

std::string buildAReply(const DnsQuestion& question, const std::vector<std::string>& addresses) {
    std::string out = header(question, 0, unsigned(addresses.size()));
    for (const auto& a : addresses) {
        in_addr addr{};
        inet_pton(AF_INET, a.c_str(), &addr);
        answerHead(out, 1, 4);
        out.append(reinterpret_cast<const char*>(&addr), 4);
    }
    return out;
}

std::string buildEmptyReply(const DnsQuestion& question, int rcode) { return header(question, rcode, 0); }

std::vector<std::string> splitCharacterStrings(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); i += 255) out.push_back(text.substr(i, 255));
    // Empty text still yields one empty string, since a TXT record needs at least one.
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace websim

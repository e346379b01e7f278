/*
 * Builds DNS queries byte by byte and reads TXT answers back out of wire or JSON replies. The wire
 * readers walk a reply in order, the 12-byte header, then the questions, then the answers, since a
 * record's place is known only once those before it are skipped. The DoH reader stops at a damaged
 * record and takes the first usable text before it, while the DoT reader throws on the first part
 * that does not fit. Failures are reported as exceptions.
 */
#include "web/DnsMessages.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

namespace {

// One generator per thread, seeded on first use, so queries built on several threads share no
// state and need no lock.
std::mt19937& threadGenerator() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Position after the name at `pos`; a compression pointer ends the name.
size_t skipName(const uint8_t* msg, size_t size, size_t pos) {
    // The result may lie past `size`: a label or pointer cut off at the end is still stepped over
    // in full. Callers must compare it with `size` before reading there.
    while (pos < size) {
        const uint8_t len = msg[pos];
        if (len == 0) return pos + 1;
        // A length byte with both top bits set (192 and up) starts a two-byte compression pointer,
        // which is not followed: only the end of the name matters here.
        if (len >= 192) return pos + 2;
        pos += size_t(len) + 1;
    }
    return pos;
}

// Like skipName, but reports a name that runs past the end of the message.
bool skipNameChecked(const uint8_t* msg, size_t size, size_t& pos) {
    // On success `pos` is at most `size`, so a caller may compute `size - pos` without wrapping.
    // On failure it stays at the label that did not fit.
    while (true) {
        if (pos >= size) return false;
        const uint8_t len = msg[pos];
        if (len == 0) {
            pos += 1;
            return true;
        }
        if (len >= 192) {
            if (pos + 2 > size) return false;
            pos += 2;
            return true;
        }
        if (pos + 1 + len > size) return false;
        pos += size_t(len) + 1;
    }
}

// A reply is taken as a DNS message when it has a response header and every
// question and answer it announces fits inside it.
bool isWellFormedDnsReply(const std::string& body) {
    const auto* msg = reinterpret_cast<const uint8_t*>(body.data());
    const size_t size = body.size();
    if (size < 12) return false;
    // The top flag bit marks a response; a query, or plain text whose third byte is ASCII, fails
    // here.
    if ((read16(msg + 2) & 0x8000) == 0) return false;
    const uint16_t qd = read16(msg + 4);
    const uint16_t an = read16(msg + 6);
    size_t pos = 12;
    for (uint16_t i = 0; i < qd; ++i) {
        if (!skipNameChecked(msg, size, pos) || pos + 4 > size) return false;
        pos += 4;
    }
    for (uint16_t i = 0; i < an; ++i) {
        // Ten fixed bytes follow the name: type (2), class (2), TTL (4) and the data length (2),
        // which is why the length is read at offset 8.
        if (!skipNameChecked(msg, size, pos) || pos + 10 > size) return false;
        const uint16_t rdlen = read16(msg + pos + 8);
        pos += 10;
        if (pos + rdlen > size) return false;
        pos += rdlen;
    }
    return true;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Outer whitespace goes first, then every double quote, so spaces between or inside quotes stay:
// "ab" "cd" becomes ab cd.
std::string trimAndUnquote(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        if (text[i] != '"') out.push_back(text[i]);
    return out;
}

[[noreturn]] void truncated() { throw std::runtime_error("DNS packet truncated"); }

}  // namespace

std::vector<uint8_t> buildDnsQuery(const std::string& name, int qtype) {
    std::vector<uint8_t> q;
    q.reserve(512);
    uint32_t c;
    do {
        c = threadGenerator()();
    } while (c == 4294967295u);
    const uint16_t id = static_cast<uint16_t>((c % 65535u) + 1u);
    q.push_back(uint8_t(id >> 8));
    q.push_back(uint8_t(id & 0xFF));
    // Flags with only "recursion desired" set, then one question and no records in the other three
    // sections.
    const uint8_t header[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    q.insert(q.end(), std::begin(header), std::end(header));

    size_t start = 0;
    // The bound includes name.size() so that the last label, which no dot follows, is handled like
    // the others. For "a.b" start goes 0, 2, 4 and the loop ends.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        const size_t len = dot - start;
        if (len > 63) throw std::invalid_argument("DNS label too long");
        // An empty label would write a zero length byte, which ends the name early.
        if (len > 0) {
            q.push_back(uint8_t(len));
            q.insert(q.end(), name.begin() + long(start), name.begin() + long(dot));
        }
        start = dot + 1;
    }
    q.push_back(0);
    q.push_back(uint8_t((qtype >> 8) & 0xFF));
    q.push_back(uint8_t(qtype & 0xFF));
    q.push_back(0x00);
    q.push_back(0x01);
    return q;
}

// Returns the bare message; the two-byte length that DNS over TLS puts in front is added by
// dotQuery.
QByteArray buildDotQuery(const QString& name, uint16_t id) {
    QByteArray q;
    q.reserve(512);
    q.append(char(id >> 8));
    q.append(char(id & 0xFF));
    const char header[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    q.append(header, sizeof header);
    for (const QString& part : name.split('.', Qt::SkipEmptyParts)) {
        const QByteArray label = part.toUtf8();
        // The limit applies to UTF-8 bytes, not characters, because the length byte counts what
        // goes on the wire.
        if (label.size() > 63) throw std::runtime_error("Bad domain label length");
        q.append(char(label.size()));
        q.append(label);
    }
    q.append('\0');
    // Type 16 (TXT) and class 1 (Internet), high byte first.
    const char tail[] = {0x00, 0x10, 0x00, 0x01};
    q.append(tail, sizeof tail);
    return q;
}

// A TXT record holds strings of at most 255 bytes, each behind its length byte, so longer text
// arrives in pieces. The bytes 3 a b c 2 d e give "abcde".
std::string concatTxtStrings(const uint8_t* rdata, size_t length) {
    std::string out;
    size_t pos = 0;
    while (pos < length) {
        const size_t n = rdata[pos];
        // A string that claims more bytes than are left is dropped, and the pieces before it are
        // kept.
        if (pos + 1 + n > length) break;
        out.append(reinterpret_cast<const char*>(rdata + pos + 1), n);
        pos += n + 1;
    }
    return out;
}

std::string parseWireTxtResponse(const std::string& body) {
    // Some resolvers answer a refused query with a short text instead of a DNS
    // message; a real DNS message may still carry these words inside its records.
    if (!isWellFormedDnsReply(body)) {
        // The phrases are compared in upper case, so the resolver's own casing does not matter. A
        // malformed body without any of them is still read below, where a TXT record ahead of the
        // damage can be found.
        const std::string up = upper(body);
        for (const char* phrase : {"NO DOWNSTREAM SERVER AVAILABLE", "DNS QUERY NOT ALLOWED", "ERROR"}) {
            if (up.find(phrase) != std::string::npos)
                throw std::runtime_error(fmt::format("Received error response: '{}'", body));
        }
    }
    const auto* msg = reinterpret_cast<const uint8_t*>(body.data());
    const size_t size = body.size();
    if (size < 12) throw std::runtime_error(fmt::format("Response too short for DNS header: {} bytes", size));

    const uint16_t id = read16(msg);
    const uint16_t flags = read16(msg + 2);
    const uint16_t qd = read16(msg + 4);
    const uint16_t an = read16(msg + 6);
    spdlog::debug("DNS Header - ID: 0x{:04X}, Flags: 0x{:04X}, Questions: {}, Answers: {}", id, flags, qd, an);
    // The low four flag bits are the response code: flags 0x8183 give 3, the code for a name that
    // does not exist.
    if ((flags & 0x0F) != 0) throw std::runtime_error(fmt::format("DNS response error, RCODE: {}", flags & 0x0F));
    if (an == 0) throw std::runtime_error("No answers in DNS response");

    size_t pos = 12;
    for (uint16_t i = 0; i < qd; ++i) {
        pos = skipName(msg, size, pos);
        pos += 4;
    }
    for (uint16_t i = 0; i < an; ++i) {
        pos = skipName(msg, size, pos);
        // skipName may have gone past the end, so `pos > size` is tested first; the unsigned
        // subtraction would otherwise wrap to a huge number and let the reads below run outside
        // the body.
        if (pos > size || size - pos < 10) break;
        const uint16_t type = read16(msg + pos);
        const uint16_t cls = read16(msg + pos + 2);
        const uint32_t ttl = read32(msg + pos + 4);
        const uint16_t rdlen = read16(msg + pos + 8);
        const size_t rdata = pos + 10;
        if (rdata + rdlen > size) break;
        spdlog::debug("DNS Record - Type: {}, Class: {}, TTL: {}, Data Length: {}", type, cls, ttl, rdlen);
        if (type == 16) {
            const std::string text = concatTxtStrings(msg + rdata, rdlen);
            if (!text.empty()) {
                spdlog::debug("Found TXT record: '{}'", text);
                std::string cleaned = trimAndUnquote(text);
                // Text made only of quotes or whitespace cleans to nothing, and the next answer is
                // tried.
                if (!cleaned.empty()) return cleaned;
            }
        }
        pos = rdata + rdlen;
    }
    throw std::runtime_error("No valid TXT records found in DNS response");
}

// Text that is not JSON, or a "data" that is not a string, throws the JSON library's own
// exception. Unlike the wire reader, this one returns an empty text rather than throwing.
std::string parseJsonTxtResponse(const std::string& body) {
    const nlohmann::json doc = nlohmann::json::parse(body);
    if (!doc.is_object()) throw std::runtime_error("json parsing failed - top level is not an object");
    if (!doc.contains("Answer")) throw std::runtime_error("json parsing failed - do not have answer field");
    const auto& answer = doc.at("Answer");
    if (!answer.is_array() || answer.empty()) throw std::runtime_error("json parsing failed - answer is empty");
    const auto& first = answer.at(0);
    if (!first.is_object()) throw std::runtime_error("json parsing failed - do not contain first object");
    if (!first.contains("data")) throw std::runtime_error("json parsing failed - no data exists");
    return trimAndUnquote(first.at("data").get<std::string>());
}

QString parseDotTxtReply(const QByteArray& reply) {
    const auto* msg = reinterpret_cast<const uint8_t*>(reply.constData());
    const size_t size = size_t(reply.size());
    if (size < 12) throw std::runtime_error("DNS header too small");
    const uint16_t qd = read16(msg + 4);
    const uint16_t an = read16(msg + 6);
    size_t pos = 12;
    for (uint16_t i = 0; i < qd; ++i) {
        if (!skipNameChecked(msg, size, pos)) truncated();
        pos += 4;
        // Checked after the type and class are stepped over, so that `size - pos` in the answer
        // loop cannot wrap.
        if (pos > size) truncated();
    }
    if (an == 0) return QString();
    for (uint16_t i = 0; i < an; ++i) {
        if (!skipNameChecked(msg, size, pos)) truncated();
        if (size - pos < 10) truncated();
        const uint16_t type = read16(msg + pos);
        const uint16_t rdlen = read16(msg + pos + 8);
        const size_t rdata = pos + 10;
        if (rdata + rdlen > size) truncated();
        if (type == 16) {
            if (rdlen == 0) throw std::runtime_error("TXT rdata empty");
            const size_t n = msg[rdata];
            // The string and its length byte must fit in the record: with n = 3, rdlen must be at
            // least 4.
            if (rdlen < n + 1) throw std::runtime_error("Bad TXT length");
            return QString::fromUtf8(reinterpret_cast<const char*>(msg + rdata + 1), int(n));
        }
        // Answers of other types, such as a CNAME ahead of the TXT record, are stepped over.
        pos = rdata + rdlen;
    }
    return QString();
}

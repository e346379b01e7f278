// DNS wire helpers of the resolver simulators: read the question of a query and
// build the replies (TXT, A, empty, error) the way a public resolver sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace websim {

struct DnsQuestion {
    uint16_t id = 0;
    std::string name;  // dotted, without a trailing dot
    uint16_t qtype = 0;
    bool valid = false;
};

DnsQuestion parseQuestion(const std::string& query);

// A reply for `question` with one TXT answer made of `strings` (each a character-string of
// at most 255 bytes) per entry of `records`.
std::string buildTxtReply(const DnsQuestion& question, const std::vector<std::vector<std::string>>& records);

// A reply with A answers for the given dotted IPv4 addresses.
std::string buildAReply(const DnsQuestion& question, const std::vector<std::string>& addresses);

// A reply without answers, with the given response code (3 = name error).
std::string buildEmptyReply(const DnsQuestion& question, int rcode);

// Splits a long text into character-strings of at most 255 bytes.
std::vector<std::string> splitCharacterStrings(const std::string& text);

}  // namespace websim

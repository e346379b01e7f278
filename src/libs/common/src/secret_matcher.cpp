#include "secret_matcher.h"

#include <algorithm>
#include <deque>
#include <utility>

// The values are found by one automaton over all of them (Aho-Corasick), run once over the
// decoded line: no search per value, no backtracking, so a long line or many values cost
// no more than their length. Each position of the line knows the longest value ending there;
// the runs they cover are merged, so a value that contains another is masked whole and
// overlapping values leave no piece of either.
namespace log_secrets {

namespace {

constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
// The most characters of a value that a piece of an escape just before it can take: "\\u" and
// four hexadecimal digits, of which the value gives four.
constexpr std::size_t kLostHead = 4;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that `text` spells at `at` and the length of its form, for the encoded forms.
bool encodedByte(std::string_view text, std::size_t at, char& byte, std::size_t& length) {
    const std::size_t left = text.size() - at;
    if (text[at] == '%' && left >= 3) {
        const int high = hexValue(text[at + 1]), low = hexValue(text[at + 2]);
        if (high < 0 || low < 0) return false;
        byte = static_cast<char>(high * 16 + low);
        length = 3;
        return true;
    }
    if (text[at] != '\\' || left < 2) return false;
    const char escaped = text[at + 1];
    if (escaped == '/' || escaped == '\\' || escaped == '"') {
        byte = escaped;
        length = 2;
        return true;
    }
    if (escaped != 'u' || left < 6) return false;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return false;
        value = value * 16 + digit;
    }
    if (value >= 0x80) return false;  // a secret of ours is ASCII; wider escapes are other text
    byte = static_cast<char>(value);
    length = 6;
    return true;
}

}  // namespace

DecodedText decodeForms(std::string_view text) {
    DecodedText out;
    out.bytes.reserve(text.size());
    out.origin.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        out.origin.push_back(at);
        char byte = 0;
        std::size_t length = 0;
        if (encodedByte(text, at, byte, length)) {
            out.bytes.push_back(byte);
            at += length;
        } else {
            out.bytes.push_back(text[at]);
            ++at;
        }
    }
    return out;
}

SecretMatcher::SecretMatcher(const std::vector<std::string>& values, std::size_t minimumLength) : nodes_(1) {
    for (const std::string& value : values) {
        if (value.size() < minimumLength) continue;
        // A value that holds an encoded form itself is read decoded where the line has it as
        // it is; as it is, where the line has it encoded once more.
        std::vector<std::string> forms{value};
        const std::string decoded = decodeForms(value).bytes;
        if (decoded != value) forms.push_back(decoded);
        for (const std::string& form : forms) {
            // Its tails too, down to kLostHead characters shorter: text just before an encoded
            // value may end in a piece of an escape ("%2", "\u00") that takes the value's first
            // characters into a byte of its own, and a tail that long tells the value anyway.
            for (std::size_t lost = 0; lost <= kLostHead && form.size() >= minimumLength + lost; ++lost)
                add(form.substr(lost));
        }
    }
    link();
}

std::uint32_t SecretMatcher::child(std::uint32_t node, unsigned char byte) const {
    const auto& next = nodes_[node].next;
    const auto it =
        std::lower_bound(next.begin(), next.end(), byte,
                         [](const std::pair<unsigned char, std::uint32_t>& e, unsigned char b) { return e.first < b; });
    return it != next.end() && it->first == byte ? it->second : kNone;
}

void SecretMatcher::add(const std::string& value) {
    std::uint32_t node = 0;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        std::uint32_t next = child(node, byte);
        if (next == kNone) {
            next = static_cast<std::uint32_t>(nodes_.size());
            nodes_.emplace_back();
            auto& edges = nodes_[node].next;
            const auto at = std::lower_bound(
                edges.begin(), edges.end(), byte,
                [](const std::pair<unsigned char, std::uint32_t>& e, unsigned char b) { return e.first < b; });
            edges.insert(at, {byte, next});
        }
        node = next;
    }
    nodes_[node].longest = std::max<std::uint32_t>(nodes_[node].longest, static_cast<std::uint32_t>(value.size()));
}

// Breadth first: each node's fallback is the longest proper suffix of its text that is a
// prefix of some value, and the longest value ending at a node counts those of its suffixes.
void SecretMatcher::link() {
    std::deque<std::uint32_t> queue;
    for (const auto& edge : nodes_[0].next) {
        nodes_[edge.second].fail = 0;
        queue.push_back(edge.second);
    }
    while (!queue.empty()) {
        const std::uint32_t node = queue.front();
        queue.pop_front();
        for (const auto& [byte, next] : nodes_[node].next) {
            std::uint32_t fallback = nodes_[node].fail;
            while (fallback != 0 && child(fallback, byte) == kNone) fallback = nodes_[fallback].fail;
            const std::uint32_t target = child(fallback, byte);
            nodes_[next].fail = target != kNone && target != next ? target : 0;
            nodes_[next].longest = std::max(nodes_[next].longest, nodes_[nodes_[next].fail].longest);
            queue.push_back(next);
        }
    }
}

std::vector<SecretMatcher::Run> SecretMatcher::runs(std::string_view bytes) const {
    std::vector<Run> found;  // sorted, apart from each other
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        std::uint32_t next = child(node, byte);
        while (next == kNone && node != 0) {
            node = nodes_[node].fail;
            next = child(node, byte);
        }
        node = next == kNone ? 0 : next;
        const std::size_t length = nodes_[node].longest;
        if (length == 0) continue;
        std::size_t begin = i + 1 - length;
        while (!found.empty() && begin <= found.back().second) {
            begin = std::min(begin, found.back().first);
            found.pop_back();
        }
        found.emplace_back(begin, i + 1);
    }
    return found;
}

std::string SecretMatcher::mask(std::string_view text, std::string_view replacement) const {
    if (empty()) return std::string(text);
    // The line is read as it is and decoded: a value is found in either reading (a "%2" before
    // a value's first letters makes an encoded form of other text, while a reader still sees
    // the value there).
    std::vector<Run> covered = runs(text);
    if (text.find_first_of("%\\") != std::string_view::npos) {
        const DecodedText decoded = decodeForms(text);
        for (const auto& [begin, end] : runs(decoded.bytes))
            covered.emplace_back(decoded.origin[begin],
                                 end < decoded.origin.size() ? decoded.origin[end] : text.size());
        std::sort(covered.begin(), covered.end());
    }
    if (covered.empty()) return std::string(text);

    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < covered.size()) {
        const std::size_t from = covered[at].first;
        std::size_t to = covered[at].second;
        for (++at; at < covered.size() && covered[at].first <= to; ++at) to = std::max(to, covered[at].second);
        out.append(text.substr(copied, from - copied));
        out.append(replacement);
        copied = to;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace log_secrets

#include "secret_matcher.h"

#include <algorithm>
#include <deque>
#include <utility>

// The values are found by one automaton over all of them (Aho-Corasick), run once over the
// decoded line: no search per value, no backtracking, so a long line or many values cost
// no more than their length. Each position of the line knows the longest value ending there,
// and the rests of values ending there that count only after an escape (a check of the few
// characters before them); the runs they cover are merged, so a value that contains another is
// masked whole and overlapping values leave no piece of either.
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

bool decodes(Forms forms, Forms kind) { return (static_cast<int>(forms) & static_cast<int>(kind)) != 0; }

// The byte that `text` spells at `at` and the length of its form, for the encoded forms asked for.
bool encodedByte(std::string_view text, std::size_t at, Forms forms, char& byte, std::size_t& length) {
    const std::size_t left = text.size() - at;
    if (text[at] == '%' && left >= 3 && decodes(forms, Forms::Percent)) {
        const int high = hexValue(text[at + 1]), low = hexValue(text[at + 2]);
        if (high < 0 || low < 0) return false;
        byte = static_cast<char>(high * 16 + low);
        length = 3;
        return true;
    }
    if (text[at] != '\\' || left < 2 || !decodes(forms, Forms::Backslash)) return false;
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

DecodedText decodeForms(std::string_view text, Forms forms) {
    DecodedText out;
    out.bytes.reserve(text.size());
    out.origin.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        out.origin.push_back(at);
        char byte = 0;
        std::size_t length = 0;
        if (encodedByte(text, at, forms, byte, length)) {
            out.bytes.push_back(byte);
            at += length;
        } else {
            out.bytes.push_back(text[at]);
            ++at;
        }
    }
    return out;
}

namespace {

// A piece of a value the trie holds: the value in one of its forms, or its rest after `lost`
// first characters.
struct Piece {
    std::string_view text;
    bool anywhere;  // found wherever it stands; else only after the escape that took its head
    std::uint8_t lost;
    const char* head;
};

}  // namespace

SecretMatcher::SecretMatcher(const std::vector<std::string>& values, std::size_t minimumLength) {
    // A value that holds an encoded form itself is read decoded where the line has it as it is
    // (each kind of form decoded alone too: a writer may have decoded one kind only); as it is,
    // where the line has it encoded once more.
    std::deque<std::string> decodedForms;  // stays where it is while the pieces point into it
    std::vector<Piece> pieces;
    auto addForm = [&pieces, minimumLength](std::string_view form) {
        // Its rests too, down to kLostHead characters shorter: text just before an encoded value
        // may end in a piece of an escape ("%2", "\u00") that takes the value's first characters
        // into a byte of its own. A rest as long as a value is found anywhere; a shorter one only
        // right after such an escape.
        for (std::size_t lost = 0; lost <= kLostHead && form.size() >= kShortestPiece + lost; ++lost) {
            const std::string_view rest = form.substr(lost);
            pieces.push_back(
                {rest, lost == 0 || rest.size() >= minimumLength, static_cast<std::uint8_t>(lost), form.data()});
        }
    };
    for (const std::string& value : values) {
        if (value.size() < minimumLength) continue;
        addForm(value);
        std::string readings[3];
        std::size_t kept = 0;
        for (const Forms forms : {Forms::Both, Forms::Percent, Forms::Backslash}) {
            std::string decoded = decodeForms(value, forms).bytes;
            if (decoded == value || decoded.size() < kShortestPiece ||
                std::find(readings, readings + kept, decoded) != readings + kept)
                continue;
            readings[kept++] = decoded;
            decodedForms.push_back(std::move(decoded));
            addForm(decodedForms.back());
        }
    }

    // In sorted order each piece shares with the one before it a path from the root, and each
    // node's children are made in the order of their bytes: no lookup while building.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.text < b.text; });
    std::vector<std::uint32_t> parent{kNone};
    std::vector<unsigned char> byte{0};
    longest_.assign(1, 0);
    headed_.assign(1, kNone);
    std::vector<std::uint32_t> path{0};  // the nodes of the piece before, by depth
    std::string_view previous;
    for (const Piece& piece : pieces) {
        std::size_t common = 0;
        const std::size_t most = std::min(previous.size(), piece.text.size());
        while (common < most && previous[common] == piece.text[common]) ++common;
        path.resize(common + 1);
        for (std::size_t depth = common; depth < piece.text.size(); ++depth) {
            const auto node = static_cast<std::uint32_t>(parent.size());
            parent.push_back(path.back());
            byte.push_back(static_cast<unsigned char>(piece.text[depth]));
            longest_.push_back(0);
            headed_.push_back(kNone);
            path.push_back(node);
        }
        const std::uint32_t end = path.back();
        const auto length = static_cast<std::uint32_t>(piece.text.size());
        if (piece.anywhere) longest_[end] = std::max(longest_[end], length);
        if (piece.lost > 0) {
            Headed rest{length, headed_[end], piece.lost, {}};
            std::copy(piece.head, piece.head + piece.lost, rest.head);
            headed_[end] = static_cast<std::uint32_t>(rests_.size());
            rests_.push_back(rest);
        }
        previous = piece.text;
    }

    pieces = {};
    decodedForms = {};
    path = {};
    const std::size_t nodes = parent.size();
    edgeStart_.assign(nodes + 1, 0);
    for (std::size_t node = 1; node < nodes; ++node) ++edgeStart_[parent[node] + 1];
    for (std::size_t node = 0; node < nodes; ++node) edgeStart_[node + 1] += edgeStart_[node];
    edgeByte_.resize(nodes - 1);
    edgeTarget_.resize(nodes - 1);
    std::vector<std::uint32_t> filled(edgeStart_.begin(), edgeStart_.end() - 1);
    for (std::size_t node = 1; node < nodes; ++node) {
        const std::uint32_t at = filled[parent[node]]++;
        edgeByte_[at] = byte[node];
        edgeTarget_[at] = static_cast<std::uint32_t>(node);
    }
    parent = {};
    byte = {};
    filled = {};
    link();
}

std::uint32_t SecretMatcher::child(std::uint32_t node, unsigned char byte) const {
    const auto first = edgeByte_.begin() + edgeStart_[node], last = edgeByte_.begin() + edgeStart_[node + 1];
    const auto it = std::lower_bound(first, last, byte);
    return it != last && *it == byte ? edgeTarget_[static_cast<std::size_t>(it - edgeByte_.begin())] : kNone;
}

// Breadth first: each node's fallback is the longest proper suffix of its text that is a
// prefix of some piece; the longest piece ending at a node counts those of its suffixes, and
// its link to rests names the nearest suffix that ends some.
void SecretMatcher::link() {
    const std::size_t nodes = longest_.size();
    fail_.assign(nodes, 0);
    headedLink_.assign(nodes, kNone);
    std::vector<std::uint32_t> queue;
    queue.reserve(nodes);
    for (std::uint32_t e = edgeStart_[0]; e < edgeStart_[1]; ++e) queue.push_back(edgeTarget_[e]);
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const std::uint32_t node = queue[at];
        for (std::uint32_t e = edgeStart_[node]; e < edgeStart_[node + 1]; ++e) {
            const std::uint32_t next = edgeTarget_[e];
            std::uint32_t fallback = fail_[node];
            while (fallback != 0 && child(fallback, edgeByte_[e]) == kNone) fallback = fail_[fallback];
            const std::uint32_t target = child(fallback, edgeByte_[e]);
            fail_[next] = target != kNone && target != next ? target : 0;
            const std::uint32_t suffix = fail_[next];
            longest_[next] = std::max(longest_[next], longest_[suffix]);
            headedLink_[next] = headed_[suffix] != kNone ? suffix : headedLink_[suffix];
            queue.push_back(next);
        }
    }
}

std::vector<SecretMatcher::Run> SecretMatcher::runs(std::string_view text, std::string_view bytes,
                                                    const std::vector<std::size_t>* origin) const {
    std::vector<Run> found;  // sorted, apart from each other
    auto place = [&found](std::size_t begin, std::size_t end) {
        while (!found.empty() && begin <= found.back().second) {
            begin = std::min(begin, found.back().first);
            found.pop_back();
        }
        found.emplace_back(begin, end);
    };
    auto start = [origin](std::size_t at) { return origin ? (*origin)[at] : at; };
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        std::uint32_t next = child(node, byte);
        while (next == kNone && node != 0) {
            node = fail_[node];
            next = child(node, byte);
        }
        node = next == kNone ? 0 : next;
        const std::size_t end = i + 1 < bytes.size() ? start(i + 1) : text.size();
        if (longest_[node] != 0) place(start(i + 1 - longest_[node]), end);
        // A rest counts in the decoded reading, where the form of the byte before it (an escape)
        // ends in the value's first characters.
        if (!origin) continue;
        for (std::uint32_t at = headed_[node] != kNone ? node : headedLink_[node]; at != kNone; at = headedLink_[at]) {
            for (std::uint32_t r = headed_[at]; r != kNone; r = rests_[r].next) {
                const Headed& rest = rests_[r];
                const std::size_t first = i + 1 - rest.length;
                if (first == 0) continue;
                const std::size_t from = (*origin)[first];
                if (from - (*origin)[first - 1] <= rest.lost ||
                    text.substr(from - rest.lost, rest.lost) != std::string_view(rest.head, rest.lost))
                    continue;
                place(from - rest.lost, end);
            }
        }
    }
    return found;
}

std::string SecretMatcher::mask(std::string_view text, std::string_view replacement) const {
    if (empty()) return std::string(text);
    // The line is read as it is and decoded: a value is found in either reading (a "%2" before
    // a value's first letters makes an encoded form of other text, while a reader still sees
    // the value there). A line with both kinds of escape is also read with each kind decoded
    // alone: a value holding "%2F" and a backslash, JSON-escaped ("%2F" left, the backslash
    // doubled), reads as itself only with the backslash escapes decoded, and one ending in "%"
    // before hexadecimal digits of the text after it only with its "%" left as it is.
    std::vector<Run> covered = runs(text, text, nullptr);
    const bool percent = text.find('%') != std::string_view::npos;
    const bool backslash = text.find('\\') != std::string_view::npos;
    if (percent || backslash) {
        const auto read = [&](Forms forms) {
            const DecodedText decoded = decodeForms(text, forms);
            const std::vector<Run> more = runs(text, decoded.bytes, &decoded.origin);
            covered.insert(covered.end(), more.begin(), more.end());
        };
        read(Forms::Both);
        if (percent && backslash) {
            read(Forms::Percent);
            read(Forms::Backslash);
        }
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

// Finding known secret values in a log line in whatever form the line's writer gave them: as
// they are, percent-encoded in either case (all of the value or only some characters, as Qt's
// URL classes leave '+' and '/' and encode '='), or JSON-escaped ("\/", "\u002b"), also a value
// that holds escapes of its own and was given only one of the two encodings (a JSON writer
// leaves its "%2F" as it is). Built once per set of values, then read by any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace log_secrets {

class SecretMatcher {
 public:
    // Values shorter than `minimumLength` are left out. A value that holds encoded forms is also
    // found decoded (both kinds of escape, and each kind alone), down to kShortestPiece bytes: its
    // decoded reading is the secret it stands for.
    SecretMatcher(const std::vector<std::string>& values, std::size_t minimumLength);

    bool empty() const { return fail_.size() <= 1; }

    // The text with each run of it that spells secrets (one, several overlapping or side by
    // side, a value inside a longer one), as it is or decoded, replaced by `replacement` once.
    // A text is read as it is and decoded; one that holds both kinds of escape also with each
    // kind decoded alone, as the writer of a value holding escapes of its own may have applied
    // only one kind. Linear in the length of the text: at most four readings, each read once,
    // whatever the values.
    std::string mask(std::string_view text, std::string_view replacement) const;

    // The fewest bytes of a value that are looked for on their own (a decoded reading, the
    // rest of a value whose first characters an escape before it took).
    static constexpr std::size_t kShortestPiece = 4;

 private:
    // A value's rest after its first `lost` characters (1 to 4), which a line holds where the
    // escape just before the rest ends in those characters ("%2" or "\u00" before a value that
    // begins with hexadecimal digits): found only there, and masked with them.
    struct Headed {
        std::uint32_t length;  // of the rest
        std::uint32_t next;    // the next rest ending at the same node, or kNone
        std::uint8_t lost;
        char head[4];
    };

    // A run of a text, [first, second).
    using Run = std::pair<std::size_t, std::size_t>;
    // The runs of `text` that values cover, merged where they overlap or touch, in order, as
    // found in `bytes`: the text itself (no `origin`), or its decoded reading with, for each
    // byte, where its form begins in the text.
    std::vector<Run> runs(std::string_view text, std::string_view bytes, const std::vector<std::size_t>* origin) const;

    std::uint32_t child(std::uint32_t node, unsigned char byte) const;
    void link();

    // The trie of every piece looked for, its edges by node (those of node n are
    // [edgeStart_[n], edgeStart_[n + 1]), sorted by byte), then Aho-Corasick's links.
    std::vector<std::uint32_t> edgeStart_;
    std::vector<unsigned char> edgeByte_;
    std::vector<std::uint32_t> edgeTarget_;
    std::vector<std::uint32_t> fail_;
    std::vector<std::uint32_t> longest_;     // the longest piece found anywhere that ends here, or by a suffix
    std::vector<std::uint32_t> headed_;      // the first rest ending at this node, or kNone
    std::vector<std::uint32_t> headedLink_;  // the nearest suffix node with rests, or kNone
    std::vector<Headed> rests_;
};

// The encoded forms a reading decodes: percent-encoded bytes ("%2F"), backslash escapes
// ("\/", "\u002b"), or both.
enum class Forms { Percent = 1, Backslash = 2, Both = 3 };

// The text as a reader of the line would take it, with, for each byte of the result, where
// its form begins in `text` (each form ends where the next begins; the last at the text's end).
// One pass: a decoded byte is not decoded again.
struct DecodedText {
    std::string bytes;
    std::vector<std::size_t> origin;
};
DecodedText decodeForms(std::string_view text, Forms forms = Forms::Both);

}  // namespace log_secrets

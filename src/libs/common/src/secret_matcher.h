// Finding known secret values in a log line in whatever form the line's writer gave them: as
// they are, percent-encoded in either case (all of the value or only some characters, as Qt's
// URL classes leave '+' and '/' and encode '='), or JSON-escaped ("\/", "\u002b"). Built once
// per set of values, then read by any number of threads.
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
    // Values shorter than `minimumLength` (also once decoded) are left out.
    SecretMatcher(const std::vector<std::string>& values, std::size_t minimumLength);

    bool empty() const { return nodes_.size() <= 1; }

    // The text with each run of it that spells secrets (one, several overlapping or side by
    // side, a value inside a longer one), as it is or decoded, replaced by `replacement` once.
    // Linear in the length of the text: it is decoded once and each reading read once,
    // whatever the values.
    std::string mask(std::string_view text, std::string_view replacement) const;

 private:
    struct Node {
        std::vector<std::pair<unsigned char, std::uint32_t>> next;  // sorted by byte
        std::uint32_t fail = 0;
        std::uint32_t longest = 0;  // the longest value that ends here, itself or by a suffix
    };

    // A run of a text, [first, second).
    using Run = std::pair<std::size_t, std::size_t>;
    // The runs of `bytes` that values cover, merged where they overlap or touch, in order.
    std::vector<Run> runs(std::string_view bytes) const;

    void add(const std::string& value);
    void link();
    std::uint32_t child(std::uint32_t node, unsigned char byte) const;

    std::vector<Node> nodes_;
};

// The text as a reader of the line would take it, with, for each byte of the result, where
// its form begins in `text` (each form ends where the next begins; the last at the text's end).
struct DecodedText {
    std::string bytes;
    std::vector<std::size_t> origin;
};
DecodedText decodeForms(std::string_view text);

}  // namespace log_secrets

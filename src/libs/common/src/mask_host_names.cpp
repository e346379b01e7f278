#include "common/mask_host_names.h"

#include <vector>

// The host names are the matches, leftmost first and without overlap, of
//   ([a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]\.)+[a-zA-Z0-9][a-zA-Z0-9\-]*[a-zA-Z0-9]
// found here by a linear scan instead of std::regex, whose backtracking recursion runs
// out of stack on a long dotted text (some ten kilobytes crash the process).
//
// Why the scan gives the same matches: a label is followed by a dot and holds no dot, so
// each label is exactly one dot-free run of [a-zA-Z0-9-] and the greedy repetition takes
// every valid label in a row. The last part is then the run after them, cut back to its
// last letter or digit; when that run cannot end a name, the repetition gives back its
// last label, which always can (so a match needs two labels in that case).
namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isNameChar(char c) { return isAlnum(c) || c == '-'; }

struct Span {
    size_t begin, end;
};

class Scanner {
 public:
    explicit Scanner(const std::string& text) : text_(text), size_(text.size()) {}

    std::vector<Span> matches() const {
        std::vector<Span> found;
        size_t i = 0;
        while (i < size_) {
            if (!isNameChar(text_[i])) {
                ++i;
                continue;
            }
            const size_t runEnd = endOfRun(i);
            size_t matchEnd = 0;
            const size_t start = firstLabelStart(i, runEnd);
            if (start != npos && (matchEnd = endOfName(runEnd)) != npos) {
                found.push_back({start, matchEnd});
                i = matchEnd;
            } else {
                i = runEnd;  // every start in this run fails the same way
            }
        }
        return found;
    }

 private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t endOfRun(size_t from) const {
        while (from < size_ && isNameChar(text_[from])) ++from;
        return from;
    }

    bool isLabel(size_t begin, size_t end) const {
        const size_t length = end - begin;
        return length >= 2 && length <= 63 && isAlnum(text_[begin]) && isAlnum(text_[end - 1]) && end < size_ &&
               text_[end] == '.';
    }

    // The leftmost start in [from, runEnd) whose first label is the rest of the run.
    size_t firstLabelStart(size_t from, size_t runEnd) const {
        if (runEnd >= size_ || text_[runEnd] != '.' || !isAlnum(text_[runEnd - 1])) return npos;
        const size_t earliest = runEnd > from + 63 ? runEnd - 63 : from;
        for (size_t p = earliest; p + 2 <= runEnd; ++p)
            if (isAlnum(text_[p])) return p;
        return npos;
    }

    // Given the end of a first label (at its dot), the end of the name, or npos.
    size_t endOfName(size_t firstLabelEnd) const {
        size_t labels = 1;
        size_t lastLabelEnd = firstLabelEnd;
        size_t position = firstLabelEnd + 1;
        for (;;) {
            const size_t runEnd = endOfRun(position);
            if (!isLabel(position, runEnd)) break;
            ++labels;
            lastLabelEnd = runEnd;
            position = runEnd + 1;
        }
        // The final label: the run at `position`, cut back to its last letter or digit.
        const size_t runEnd = endOfRun(position);
        if (position < runEnd && isAlnum(text_[position])) {
            size_t last = runEnd - 1;
            while (last > position && !isAlnum(text_[last])) --last;
            if (last > position) return last + 1;
        }
        return labels >= 2 ? lastLabelEnd : npos;
    }

    const std::string& text_;
    const size_t size_;
};

}  // namespace

std::string maskHostNames(const std::string& text) {
    try {
        std::string masked = text;
        for (const Span& match : Scanner(text).matches()) {
            const size_t length = match.end - match.begin;
            if (length > 5) masked.replace(match.begin + 5, length - 5, length - 5, '*');
        }
        return masked;
    } catch (...) {
        return text;
    }
}

/*
 * Splits a header text into entries parted by commas and parameters parted by semicolons, and
 * records each name and value as a position and length in that text. parseHeaderParams feeds a
 * state machine one character at a time and takes its entries only if it ends just after a
 * complete parameter. One bad character rejects the whole text. Because these are positions, the
 * original text is needed to read the results.
 */
#include "HeaderParams.h"

namespace {

enum class State { EntryStart, BeforeName, Name, AfterName, BeforeValue, Value, Quote, QuotedValue, AfterParam };

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// The base64url alphabet without '=', so a padded value is rejected.
bool isValueChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

class Machine {
 public:
    // Feeds one character at position `pos`; false on a parse error.
    bool feed(char c, std::size_t pos) {
        // Returning true consumes the character; continue runs the switch again with the same
        // character in the new state. The first letter of a text passes EntryStart and BeforeName
        // before Name counts it.
        for (;;) {
            switch (state_) {
                case State::EntryStart:
                    entries_.emplace_back();
                    state_ = State::BeforeName;
                    continue;  // not consumed
                case State::BeforeName:
                    if (isBlank(c)) return true;
                    if (isNameChar(c)) {
                        HeaderParam p;
                        p.nameStart = pos;
                        // New parameters go to the front, where param() finds them, so an entry
                        // lists them in reverse: "a=1;b=2" gives b, then a.
                        current().params.insert(current().params.begin(), p);
                        state_ = State::Name;
                        continue;
                    }
                    return false;
                case State::Name:
                    if (isNameChar(c)) {
                        ++param().nameLength;
                        return true;
                    }
                    if (isBlank(c) || c == '=') {
                        state_ = State::AfterName;
                        continue;
                    }
                    return false;
                case State::AfterName:
                    if (isBlank(c)) return true;
                    if (c == '=') {
                        state_ = State::BeforeValue;
                        return true;
                    }
                    return false;
                case State::BeforeValue:
                    if (isBlank(c)) return true;
                    if (isValueChar(c)) {
                        param().valueStart = pos;
                        state_ = State::Value;
                        continue;
                    }
                    if (c == '"') {
                        state_ = State::Quote;
                        return true;
                    }
                    return false;
                case State::Value:
                    if (isValueChar(c)) {
                        ++param().valueLength;
                        return true;
                    }
                    if (isBlank(c) || c == ',' || c == ';') {
                        state_ = State::AfterParam;
                        continue;
                    }
                    return false;
                case State::Quote:
                    if (isValueChar(c)) {
                        param().valueStart = pos;
                        // This character is consumed here, so the length starts at 1; on the
                        // unquoted path Value counts the first one. An empty pair of quotes is
                        // refused.
                        param().valueLength = 1;
                        state_ = State::QuotedValue;
                        return true;
                    }
                    return false;
                case State::QuotedValue:
                    if (isValueChar(c)) {
                        ++param().valueLength;
                        return true;
                    }
                    if (c == '"') {
                        state_ = State::AfterParam;
                        return true;
                    }
                    return false;
                case State::AfterParam:
                    if (isBlank(c)) return true;
                    if (c == ',') {
                        // The next entry is opened by the following character, so a text ending in
                        // a comma stops short of AfterParam and is refused.
                        state_ = State::EntryStart;
                        return true;
                    }
                    if (c == ';') {
                        state_ = State::BeforeName;
                        return true;
                    }
                    return false;
            }
            return false;
        }
    }

    bool done() const { return state_ == State::AfterParam; }
    std::vector<HeaderEntry> take() { return std::move(entries_); }

 private:
    HeaderEntry& current() { return entries_.back(); }
    HeaderParam& param() { return entries_.back().params.front(); }

    State state_ = State::EntryStart;
    std::vector<HeaderEntry> entries_;
};

}  // namespace

// In "dh=AB;p=c" dh starts at 0 and AB at 3, both 2 long; p starts at 6 and c at 8.
std::optional<std::vector<HeaderEntry>> parseHeaderParams(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Machine m;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!m.feed(text[i], i)) return std::nullopt;
    }
    // "a=1" ends in Value, and the added blank moves it to AfterParam; "a=" stays in BeforeValue
    // and fails. The blank's position is never stored.
    if (!m.done()) {
        // A trailing blank closes a value that ends the text.
        if (!m.feed(' ', text.size()) || !m.done()) return std::nullopt;
    }
    return m.take();
}

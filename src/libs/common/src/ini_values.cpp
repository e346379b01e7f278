// Splitting and unescaping follow Qt 5's INI reader rule for rule, quirks included: a check
// that splits a line or ends an escape one byte differently would look at other bytes than the
// ones Qt decodes.
#include "ini_values.h"

#include <QTextCodec>

#include <algorithm>

namespace safe_ini::detail {

namespace {

constexpr unsigned char kBlank = 1;    // skipped before a line
constexpr unsigned char kSpecial = 2;  // ends or changes the scan of a line

unsigned char traitsOf(char c) {
    switch (c) {
        case '\t':
        case ' ':
            return kBlank;
        case '\n':
        case '\r':
            return kBlank | kSpecial;
        case '"':
        case ';':
        case '=':
        case '\\':
            return kSpecial;
        default:
            return 0;
    }
}

struct Line {
    int start = 0;
    int length = 0;
    int equals = -1;  // the first '=' outside quotes, or -1
};

// The next line from `pos`. Blanks and line breaks before it are skipped; a line break inside
// double quotes or after a backslash does not end it; ';' first in a line makes the rest of it a
// comment, and elsewhere outside quotes ends the line (the next line then starts with it, so it
// is a comment). False when no line is left.
bool nextLine(const QByteArray& data, int& pos, Line& line) {
    const int size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    int start = pos;
    while (start < size && (traitsOf(data[start]) & kBlank)) ++start;
    int i = start;
    while (i < size) {
        const char c = data[i++];
        if (!(traitsOf(c) & kSpecial)) continue;
        if (c == '=') {
            if (!inQuotes && line.equals == -1) line.equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;  // a break first in the line: the line begins after it
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                if (i < size) {
                    const char next = data[i];
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {  // ';' first: a comment to the end of the line
            while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
            // and the line breaks and blanks after it, as before any line
            while (i < size && (traitsOf(data[i]) & kBlank)) ++i;
            start = i;
        } else if (!inQuotes) {
            --i;
            break;
        }
    }
    pos = i;
    line.start = start;
    line.length = i - start;
    return line.length > 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escapes that stand for one character.
bool simpleEscape(char c, char16_t& out) {
    switch (c) {
        case 'a':
            out = u'\a';
            return true;
        case 'b':
            out = u'\b';
            return true;
        case 'f':
            out = u'\f';
            return true;
        case 'n':
            out = u'\n';
            return true;
        case 'r':
            out = u'\r';
            return true;
        case 't':
            out = u'\t';
            return true;
        case 'v':
            out = u'\v';
            return true;
        case '"':
        case '?':
        case '\'':
        case '\\':
            out = static_cast<char16_t>(c);
            return true;
        default:
            return false;
    }
}

// The value in [from, to): one text, or the items of a list when an unquoted comma occurs.
class ValueReader {
 public:
    ValueReader(const QByteArray& data, int from, int to, bool utf8) : s_(data), i_(from), to_(to), utf8_(utf8) {}

    std::vector<IniText> read() {
        enum class State { SkipBlanks, Normal, Hex, Octal } state = State::SkipBlanks;
        unsigned escape = 0;  // Qt keeps the low 16 bits of an escape however many digits it has
        for (;;) {
            switch (state) {
                case State::SkipBlanks:
                    while (i_ < to_ && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
                    state = State::Normal;
                    break;
                case State::Normal: {
                    chopLimit_ = current_.units.size();
                    bool moved = false;
                    while (i_ < to_ && !moved) {
                        const char c = s_[i_];
                        if (c == '\\') {
                            if (++i_ >= to_) return finish();
                            const char e = s_[i_++];
                            char16_t unit = 0;
                            if (simpleEscape(e, unit)) {
                                current_.units.push_back(unit);
                                moved = true;  // back to Normal, blanks before it kept
                                continue;
                            }
                            if (e == 'x') {
                                escape = 0;
                                if (i_ >= to_) return finish();
                                if (hexDigit(s_[i_]) >= 0) {
                                    state = State::Hex;
                                    moved = true;
                                    continue;
                                }
                            } else if (e >= '0' && e <= '7') {
                                escape = unsigned(e - '0');
                                state = State::Octal;
                                moved = true;
                                continue;
                            } else if (e == '\n' || e == '\r') {
                                if (i_ < to_) {
                                    const char next = s_[i_];
                                    if ((next == '\n' || next == '\r') && next != e) ++i_;
                                }
                            }  // any other escaped character is dropped
                            chopLimit_ = current_.units.size();
                        } else if (c == '"') {
                            ++i_;
                            quoted_ = true;
                            inQuotes_ = !inQuotes_;
                            if (!inQuotes_) {
                                state = State::SkipBlanks;
                                moved = true;
                            }
                        } else if (c == ',' && !inQuotes_) {
                            if (!quoted_) chopBlanks();
                            items_.push_back(std::move(current_));
                            current_ = IniText();
                            quoted_ = false;
                            ++i_;
                            state = State::SkipBlanks;
                            moved = true;
                        } else {
                            int j = i_ + 1;
                            while (j < to_ && s_[j] != '\\' && s_[j] != '"' && s_[j] != ',') ++j;
                            appendRun(i_, j);
                            i_ = j;
                        }
                    }
                    if (moved) break;
                    if (!quoted_) chopBlanks();
                    return finish();
                }
                case State::Hex: {
                    if (i_ >= to_) {
                        current_.units.push_back(char16_t(escape & 0xFFFF));
                        return finish();
                    }
                    const int digit = hexDigit(s_[i_]);
                    if (digit >= 0) {
                        escape = (escape << 4) + unsigned(digit);
                        ++i_;
                    } else {
                        current_.units.push_back(char16_t(escape & 0xFFFF));
                        state = State::Normal;
                    }
                    break;
                }
                case State::Octal: {
                    if (i_ >= to_) {
                        current_.units.push_back(char16_t(escape & 0xFFFF));
                        return finish();
                    }
                    const char c = s_[i_];
                    if (c >= '0' && c <= '7') {
                        escape = (escape << 3) + unsigned(c - '0');
                        ++i_;
                    } else {
                        current_.units.push_back(char16_t(escape & 0xFFFF));
                        state = State::Normal;
                    }
                    break;
                }
            }
        }
    }

 private:
    // Blanks at the end of the text, but none before `chopLimit_` (escaped or quoted ones).
    void chopBlanks() {
        auto& u = current_.units;
        while (u.size() > chopLimit_ && (u.back() == u' ' || u.back() == u'\t')) u.pop_back();
    }

    void appendRun(int from, int to) {
        if (!utf8_) {
            for (int k = from; k < to; ++k) current_.units.push_back(char16_t(static_cast<unsigned char>(s_[k])));
            return;
        }
        // Qt hands each run to its UTF-8 codec on its own, with no state between runs.
        bool high = false;
        for (int k = from; k < to && !high; ++k) high = static_cast<unsigned char>(s_[k]) >= 0x80;
        if (!high) {
            for (int k = from; k < to; ++k) current_.units.push_back(char16_t(s_[k]));
            return;
        }
        static QTextCodec* const codec = QTextCodec::codecForName("UTF-8");
        const QString run = codec->toUnicode(s_.constData() + from, to - from);
        current_.units.append(reinterpret_cast<const char16_t*>(run.utf16()), std::size_t(run.size()));
        current_.hasDecodedBytes = true;
    }

    std::vector<IniText> finish() {
        items_.push_back(std::move(current_));
        return std::move(items_);
    }

    const QByteArray& s_;
    int i_;
    const int to_;
    const bool utf8_;
    IniText current_;
    std::vector<IniText> items_;
    std::size_t chopLimit_ = 0;
    bool inQuotes_ = false;
    bool quoted_ = false;  // the current text had a quote: its blanks stay
};

// A key's bytes as Qt names it: a backslash is '/', "%XX" and "%UXXXX" (hexadecimal) are that
// character, anything else (a '%' without digits included) is itself, one byte to a character.
void appendKey(const QByteArray& data, int from, int to, QString& key) {
    int i = from;
    while (i < to) {
        const char c = data[i];
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c != '%' || i == to - 1) {
            key += QChar(char16_t(static_cast<unsigned char>(c)));
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (data[i + 1] == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort unit = first + digits > to ? 0 : data.mid(first, digits).toUShort(&ok, 16);
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(unit);
        i = first + digits;
    }
}

// The key prefix a section header gives: none for [General] (in any case), "general/" for
// [%General], else the name read as a key, then '/'.
QString sectionOf(const QByteArray& data, const Line& line) {
    const int close = data.indexOf(']', line.start);
    QByteArray name = close == -1 || close >= line.start + line.length
                          ? data.mid(line.start + 1, line.length - 1)
                          : data.mid(line.start + 1, close - line.start - 1);
    name = name.trimmed();
    if (qstricmp(name.constData(), "general") == 0) return QString();
    QString section;
    if (qstricmp(name.constData(), "%general") == 0) section = QString::fromLatin1(name.constData() + 1);
    else appendKey(name, 0, name.size(), section);
    return section + QLatin1Char('/');
}

}  // namespace

void forEachIniEntry(const QByteArray& data, const std::function<bool(const IniEntry&)>& visit) {
    int pos = 0;
    const bool utf8 = data.size() >= 3 && data.startsWith("\xEF\xBB\xBF");
    if (utf8) pos = 3;
    int lineNumber = 1;
    int counted = 0;
    QString section;
    Line line;
    bool first = true;
    while (nextLine(data, pos, line)) {
        for (; counted < line.start; ++counted)
            if (data[counted] == '\n') ++lineNumber;
        // Qt looks for section headers after a byte order mark, but reads the keys before the
        // first header from the file's first byte: a first line that follows the mark on the
        // same line has the mark (and the blanks after it) in its key.
        const bool joinsMark = first && utf8 &&
                               std::none_of(data.constData() + 3, data.constData() + line.start,
                                            [](char c) { return c == '\n' || c == '\r'; });
        first = false;
        if (data[line.start] == '[') {
            section = sectionOf(data, line);
            continue;
        }
        if (line.equals < 0) continue;  // no value: a comment, or a line Qt skips
        IniEntry entry;
        entry.line = lineNumber;
        entry.start = line.start;
        entry.end = line.start + line.length;
        const int keyStart = joinsMark ? 0 : line.start;
        int keyEnd = line.equals;
        while (keyEnd > keyStart && (data[keyEnd - 1] == ' ' || data[keyEnd - 1] == '\t')) --keyEnd;
        entry.section = section;
        entry.key = section;
        appendKey(data, keyStart, keyEnd, entry.key);
        entry.texts = ValueReader(data, line.equals + 1, entry.end, utf8).read();
        if (!visit(entry)) return;
    }
}

}  // namespace safe_ini::detail

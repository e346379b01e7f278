// The walk mirrors Variant's and QMetaType's stream readers of Qt 5 for the types it accepts:
// the same fields in the same widths, so that the position after each value is where Qt would
// be. Counts are checked against the bytes left before anything is read for them, since Qt
// reserves room for a list's items as soon as it has read their count.
#include "variant_payload.h"

#include <QDataStream>

#include <cstdint>

namespace safe_ini::detail {

namespace {

constexpr int kMaxDepth = 32;
constexpr std::uint32_t kNullLength = 0xFFFFFFFFu;

// QMetaType's ids of the types accepted (Qt 5 numbering).
enum TypeId : std::uint32_t {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Char16 = 7,
    VariantMap = 8,
    VariantList = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    BitArray = 13,
    Date = 14,
    Time = 15,
    DateTime = 16,
    Url = 17,
    Locale = 18,
    Rect = 19,
    RectF = 20,
    Size = 21,
    SizeF = 22,
    Line = 23,
    LineF = 24,
    Point = 25,
    PointF = 26,
    VariantHash = 28,
    Uuid = 30,
    Long = 32,
    Short = 33,
    Char = 34,
    ULong = 35,
    UShort = 36,
    UChar = 37,
    Float = 38,
    SChar = 40,
    Variant = 41,
    ByteArrayList = 49,
    Nullptr = 51,
    User = 1024,
};

// The kinds of time zone a stored date names (stored from stream version 5.2 on) that carry more fields.
constexpr int kZoneOffsetFromUtc = 2;
constexpr int kZoneTimeZone = 3;

class Walker {
 public:
    Walker(const std::string& bytes, int version) : b_(bytes), version_(version) {}

    std::string variant(int depth) {
        if (depth > kMaxDepth) return "values nested more than 32 deep";
        std::uint32_t type = 0;
        if (!u32(type)) return cutShort();
        if (version_ < QDataStream::Qt_5_0) type = fromQt4(type);
        if (version_ >= QDataStream::Qt_4_2 && !skip(1)) return cutShort();  // the null flag
        if (type == User) {
            // A type by its name, as old streams write the types they have no number for
            // (QUuid, for one); Qt looks the name up among every type the program knows.
            std::string name;
            if (!blobText(name)) return cutShort();
            type = typeNamed(name.substr(0, name.find('\0')));
        }
        switch (type) {
            case Invalid:
                // Streams of Qt 4 write a text after an invalid value, and Qt reads it.
                return version_ < QDataStream::Qt_5_0 ? blob() : std::string();
            case Bool:
            case Char:
            case UChar:
            case SChar:
                return fixed(1);
            case Char16:
            case Short:
            case UShort:
                return fixed(2);
            case Int:
            case UInt:
            case Time:
                return fixed(4);
            case LongLong:
            case ULongLong:
            case Double:
            case Long:
            case ULong:
            case Size:
            case Point:
                return fixed(8);
            case Float:  // read as a double from Qt 4.6 on (the default precision)
                return fixed(version_ >= QDataStream::Qt_4_6 ? 8 : 4);
            case Rect:
            case SizeF:
            case Line:
            case PointF:
            case Uuid:
                return fixed(16);
            case RectF:
            case LineF:
                return fixed(32);
            case Nullptr:
                return {};
            case Date:
                return fixed(dateBytes());
            case DateTime:
                return dateTime();
            case String:
            case ByteArray:
            case Url:
            case Locale:
                return blob();
            case BitArray: {
                std::uint32_t bits = 0;
                if (!u32(bits)) return cutShort();
                return fixed((std::size_t(bits) + 7) / 8);
            }
            case StringList:
            case ByteArrayList:
                return list(
                    4, [this](int) { return blob(); }, depth);
            case VariantList:
                return list(
                    4, [this](int d) { return variant(d); }, depth);
            case VariantMap:
            case VariantHash:
                return list(
                    8,
                    [this](int d) {
                        std::string why = blob();
                        return why.empty() ? variant(d) : why;
                    },
                    depth);
            case Variant:
                return variant(depth + 1);
            case User:
                return "a type named by the file that is not one of the value types read here";
            default:
                return "type " + std::to_string(type) + ", which is not one of the value types read here";
        }
    }

 private:
    // The accepted types by the names Qt gives them; any other name is a type of the program's
    // own (or of a library) whose decoding is not read here.
    static std::uint32_t typeNamed(const std::string& name) {
        static const std::pair<const char*, std::uint32_t> names[] = {
            {"bool", Bool},
            {"int", Int},
            {"uint", UInt},
            {"qlonglong", LongLong},
            {"qulonglong", ULongLong},
            {"double", Double},
            {"QChar", Char16},
            {"QVariantMap", VariantMap},
            {"QVariantList", VariantList},
            {"QString", String},
            {"QStringList", StringList},
            {"QByteArray", ByteArray},
            {"QBitArray", BitArray},
            {"QDate", Date},
            {"QTime", Time},
            {"QDateTime", DateTime},
            {"QUrl", Url},
            {"QLocale", Locale},
            {"QRect", Rect},
            {"QRectF", RectF},
            {"QSize", Size},
            {"QSizeF", SizeF},
            {"QLine", Line},
            {"QLineF", LineF},
            {"QPoint", Point},
            {"QPointF", PointF},
            {"QVariantHash", VariantHash},
            {"QUuid", Uuid},
            {"long", Long},
            {"short", Short},
            {"char", Char},
            {"ulong", ULong},
            {"ushort", UShort},
            {"uchar", UChar},
            {"float", Float},
            {"signed char", SChar},
            {"QVariant", Variant},
            {"QByteArrayList", ByteArrayList},
            {"std::nullptr_t", Nullptr},
        };
        for (const auto& [known, id] : names)
            if (name == known) return id;
        return User;
    }

    // Qt 4's numbering of the types, as Qt 5 converts it when reading an old stream.
    static std::uint32_t fromQt4(std::uint32_t type) {
        if (type == 127) return User;
        if (type >= 128) return type - 97;
        if (type == 75) return 121;  // QSizePolicy
        if (type > 75 && type <= 86) return type - 1;
        return type;
    }

    std::size_t dateBytes() const { return version_ < QDataStream::Qt_5_0 ? 4 : 8; }

    std::string dateTime() {
        if (!skip(dateBytes() + 4)) return cutShort();
        if (version_ < QDataStream::Qt_4_0) return {};
        std::uint8_t zoneKind = 0;
        if (!u8(zoneKind)) return cutShort();
        if (version_ < QDataStream::Qt_5_2) return {};
        const int stored = static_cast<std::int8_t>(zoneKind);
        if (stored == kZoneOffsetFromUtc) return fixed(4);
        if (stored == kZoneTimeZone) return "a date with a time zone";
        return {};
    }

    // A count, then that many items of at least `minItemBytes` bytes each.
    template <class Item>
    std::string list(std::size_t minItemBytes, Item item, int depth) {
        std::uint32_t count = 0;
        if (!u32(count)) return cutShort();
        if (count > left() / minItemBytes)
            return "a list of " + std::to_string(count) + " items in " + std::to_string(left()) + " bytes";
        for (std::uint32_t k = 0; k < count; ++k)
            if (std::string why = item(depth + 1); !why.empty()) return why;
        return {};
    }

    // A length (or the null mark), then that many bytes: texts, byte arrays, URLs, locales.
    std::string blob() {
        std::uint32_t length = 0;
        if (!u32(length)) return cutShort();
        if (length == kNullLength) return {};
        if (length > left())
            return "a text of " + std::to_string(length) + " bytes in " + std::to_string(left()) + " bytes";
        pos_ += length;
        return {};
    }

    bool blobText(std::string& out) {
        std::uint32_t length = 0;
        if (!u32(length)) return false;
        if (length == kNullLength) return true;
        if (length > left()) return false;
        out.assign(b_, pos_, length);
        pos_ += length;
        return true;
    }

    std::string fixed(std::size_t bytes) { return skip(bytes) ? std::string() : cutShort(); }
    static std::string cutShort() { return "a value cut short"; }

    std::size_t left() const { return b_.size() - pos_; }
    bool skip(std::size_t bytes) {
        if (bytes > left()) return false;
        pos_ += bytes;
        return true;
    }
    bool u8(std::uint8_t& out) {
        if (left() < 1) return false;
        out = static_cast<std::uint8_t>(b_[pos_++]);
        return true;
    }
    bool u32(std::uint32_t& out) {  // big-endian, QDataStream's default
        if (left() < 4) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) out = (out << 8) | static_cast<std::uint8_t>(b_[pos_++]);
        return true;
    }

    const std::string& b_;
    const int version_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string unsafeVariantPayload(const std::string& payload, int version) {
    return Walker(payload, version).variant(0);
}

}  // namespace safe_ini::detail

// Opening INI files safely: files that would make Qt's INI reader allocate without bound or
// decode what it must not are found wherever Qt's own splitting and unescaping puts such a
// value, files Qt itself writes pass untouched, a damaged file loses only its harmful values
// (the original kept aside, logged once), and the project's own reader reads what Qt's reads.
#include <gtest/gtest.h>

#include <QBitArray>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <string>

#include "common/safe_ini.h"
#include "testsupport/TempDir.h"

namespace {

std::string be32(quint32 n) { return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; }

// A value Qt decodes from `stream` after `prefix`, every byte escaped as "\xHH" (each escape
// ends at the next backslash or at the closing parenthesis).
std::string encoded(const char* prefix, const std::string& stream) {
    static const char* digits = "0123456789abcdef";
    std::string text = prefix;
    for (unsigned char c : stream) text += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    return text + ")";
}

// Qt 4 numbering and no null flag for "@Variant(", Qt 5 numbering and a null flag for "@DateTime(".
std::string variant(quint32 type, const std::string& data) { return encoded("@Variant(", be32(type) + data); }
std::string dateTimeValue(quint32 type, const std::string& data) {
    return encoded("@DateTime(", be32(type) + std::string(1, '\0') + data);
}

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), int(s.size())); }

QStringList g_messages;
void keepMessages(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages << text; }

TEST(SafeIni, HarmfulEncodedValuesAreFoundWhereverQtFindsThem) {
    // The file that ended the push receiver: a list of 1.5 billion items in a 39-byte file.
    const std::string reported("[General]\nzzz=@Variant(\\0\\0\\0\\t^0\\0\\0)\n");
    const std::string hugeList = variant(9, be32(0x7FFFFFFF));
    std::string nested;
    for (int level = 0; level < 40; ++level) nested += be32(9) + be32(1);
    nested += be32(2) + be32(7);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"the reported file", reported},
        {"a list count beyond the bytes", "k=" + hugeList},
        {"a string list count", "k=" + variant(11, be32(0x40000000))},
        {"a map count", "k=" + variant(8, be32(0x10000000))},
        {"a hash count", "k=" + variant(28, be32(0x10000000))},
        {"a date-time value holding a list", "k=" + dateTimeValue(9, be32(0xFFFFFFF0))},
        {"a byte-array list in a date-time value", "k=" + dateTimeValue(49, be32(0x20000000))},
        {"a text longer than the value", "k=" + variant(10, be32(1000) + "ab")},
        {"a list nested 40 deep", "k=" + encoded("@Variant(", nested)},
        {"a type named by the file", "k=" + variant(127, be32(4) + "Evil")},
        {"a GUI type (a colour)", "k=" + variant(67, std::string(10, '\1'))},
        {"a date in a named time zone",
         "k=" + dateTimeValue(16, std::string(8, '\0') + be32(0) + '\3' + be32(6) + std::string("\0U\0T\0C", 6))},
        {"a value cut short", "k=" + variant(4, "\1\2\3")},
        {"in a group", "[CREDENTIALS_KEY1]\nTOKEN_KEY=abc\nk=" + hugeList + "\n"},
        {"after a comment", "; note\n\nk=" + hugeList},
        {"quoted", "k=\"" + hugeList + "\""},
        {"an item of a list", "k=a, " + hugeList + ", b"},
        {"blanks after it", "k=" + hugeList + "   \t"},
        {"'@' as a hex escape", "k=\\x40" + hugeList.substr(1)},
        {"'@' as an octal escape", "k=\\100" + hugeList.substr(1)},
        {"its prefix split by an escaped line break", "k=@Vari\\\nant(" + hugeList.substr(9)},
        {"its prefix split by quotes", "k=@Var\"iant(\"" + hugeList.substr(9)},
        {"a byte above 0x7F in a file with a UTF-8 mark", "\xEF\xBB\xBFk=\xEF\xBB\xBF" + variant(2, be32(1))},
        {"the second of two keys on lines ending in CR", "a=1\rk=" + hugeList + "\r"},
    };
    for (const auto& c : cases) {
        const QString reason = safe_ini::unsafeReason(bytes(c.file));
        EXPECT_FALSE(reason.isEmpty()) << c.name;
        EXPECT_FALSE(reason.contains("Variant")) << "the reason quotes no value: " << reason.toStdString();
    }
    EXPECT_EQ(safe_ini::unsafeReason(bytes(reported)), "line 2: a list of 1580204032 items in 1 bytes");
    EXPECT_TRUE(safe_ini::unsafeReason(bytes("a=1\n\n[g]\n; c\nk=" + hugeList)).startsWith("line 5:"));
}

// What Qt's INI reader does not decode stays a text, whatever it looks like.
TEST(SafeIni, TextsThatOnlyLookEncodedPass) {
    const std::string hugeList = variant(9, be32(0x7FFFFFFF));
    const std::string cases[] = {
        "k=@" + hugeList,                                // "@@" is an escaped '@'
        "k=" + hugeList.substr(0, hugeList.size() - 1),  // no closing parenthesis
        "k=x" + hugeList,                                // not at the start
        "k=" + hugeList + "x",                           // something after the parenthesis
        "k=\\" + hugeList,                               // "\@" drops the '@'
        "; k=" + hugeList,                               // a comment
        "[" + hugeList + "]\n",                          // a section name
        "k=@ByteArray(\\0\\0\\0\\t^0\\0\\0)",            // bytes taken as they are
        "k=\"a, b\", c",
        "",
    };
    for (const auto& file : cases) EXPECT_EQ(safe_ini::unsafeReason(bytes(file)), "") << file;
}

// Files that Qt writes itself, with every kind of value our programs keep and the core value
// types Qt encodes, pass, and read back the same.
TEST(SafeIni, FilesQtWritesPass) {
    tkxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("written.ini"));
    QVariantMap map{{"n", 5}, {"t", "text"}, {"list", QVariantList{1, "two", QByteArray("\0\1", 2)}}};
    const QList<QPair<QString, QVariant>> values = {
        {"text", QString("héllo, \"world\" ; = \\ \t")},
        {"at", QString("@Variant(\\0\\0\\0\\t^0\\0\\0)")},
        {"int", 42},
        {"u64", quint64(18446744073709551615ull)},
        {"double", 2.5},
        {"bool", true},
        {"bytes", QByteArray("\0\xff@Variant(", 11)},
        {"strings", QStringList{"a", "b, c", ""}},
        {"map", map},
        {"nested", QVariantList{map, QVariantList{QVariantList{}}, QVariant()}},
        {"hash", QVariantHash{{"k", QStringList{"x"}}}},
        {"date", QDate(2024, 2, 29)},
        {"time", QTime(23, 59, 58, 999)},
        {"utc", QDateTime(QDate(2024, 1, 1), QTime(1, 2, 3), Qt::UTC)},
        {"offset", QDateTime(QDate(2024, 1, 1), QTime(1, 2, 3), Qt::OffsetFromUTC, 3600)},
        {"local", QDateTime(QDate(2024, 1, 1), QTime(1, 2, 3), Qt::LocalTime)},
        {"url", QUrl("https://example.invalid/p?q=1")},
        {"rect", QRect(1, 2, 3, 4)},
        {"rectf", QRectF(1.5, 2, 3, 4)},
        {"size", QSize(3, 4)},
        {"point", QPoint(-1, 2)},
        {"uuid", QUuid("{67C8770B-44F1-410A-AB9A-F9B5446F13EE}")},
        {"char", QVariant::fromValue(QChar(0x263A))},
        {"float", QVariant::fromValue(1.25f)},
        {"bits", QBitArray(10, true)},
        {"group/inner", "in a group"},
    };
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const auto& [key, value] : values) settings.setValue(key, value);
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(safe_ini::unsafeFileReason(path), "");
    QSettings settings(path, QSettings::IniFormat);
    for (const auto& [key, value] : values) EXPECT_EQ(settings.value(key), value) << key.toStdString();
    EXPECT_EQ(safe_ini::unsafeFileReason(QString::fromStdString(dir.file("absent.ini"))), "");
}

TEST(SafeIni, MovingAsideKeepsTheFileUnderANewName) {
    tkxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("s.ini"));
    QStringList kept;
    for (int i = 0; i < 3; ++i) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(i));
        file.close();
        kept << safe_ini::moveAside(path);
        ASSERT_FALSE(kept.last().isEmpty());
        EXPECT_FALSE(QFile::exists(path));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(kept[i].startsWith(path + ".damaged-")) << kept[i].toStdString();
        QFile file(kept[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray::number(i)) << "nothing overwritten";
    }
    EXPECT_EQ(safe_ini::moveAside(path), "") << "no file";
}

TEST(SafeIni, PreparingMovesADamagedFileAsideAndLogsItOnce) {
    tkxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("tkxfb.ini"));
    const QByteArray damaged = bytes("[General]\nzzz=@Variant(\\0\\0\\0\\t^0\\0\\0)\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    g_messages.clear();
    qInstallMessageHandler(keepMessages);
    EXPECT_TRUE(safe_ini::prepareForReading(path, "the settings file"));
    EXPECT_TRUE(safe_ini::prepareForReading(path, "the settings file"));
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(g_messages.size(), 1) << g_messages.join('\n').toStdString();
    EXPECT_TRUE(g_messages[0].startsWith("the settings file " + path + " is damaged (line 2: "))
        << g_messages[0].toStdString();
    const QStringList aside = QDir(dir.qpath()).entryList({"tkxfb.ini.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.qpath() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // Settings on the path start from their defaults, and write a sound file.
    QSettings settings(path, QSettings::IniFormat);
    EXPECT_TRUE(settings.allKeys().isEmpty());
    settings.setValue("k", 1);
    settings.sync();
    EXPECT_EQ(settings.status(), QSettings::NoError);
}

// The project's own reader reads what Qt's reads: the same keys (sections, escapes, repeats) and
// the same values (texts, lists, Qt's own forms and what it decodes), in files Qt writes and in
// files written by hand.
TEST(SafeIni, TheOwnReaderReadsWhatQtReads) {
    tkxtest::TempDir dir;
    QVariantMap map{{"n", 5}, {"list", QVariantList{1, "two"}}};
    QString written = QString::fromStdString(dir.file("by-qt.ini"));
    {
        QSettings settings(written, QSettings::IniFormat);
        settings.setValue("text", QString("héllo, \"world\" ; = \\ \t"));
        settings.setValue("strings", QStringList{"a", "b, c", "", "@d"});
        settings.setValue("one", QStringList{"only"});
        settings.setValue("none", QStringList{});
        settings.setValue("bytes", QByteArray("\0\xff@Variant(", 11));
        settings.setValue("map", map);
        settings.setValue("when", QDateTime(QDate(2024, 1, 1), QTime(1, 2, 3), Qt::OffsetFromUTC, 3600));
        settings.setValue("rect", QRect(1, 2, 3, 4));
        settings.setValue("size", QSize(3, 4));
        settings.setValue("point", QPoint(-1, 2));
        settings.setValue("group/inner", "in a group");
        settings.setValue("group/sub/deeper", 7);
        settings.setValue("key with spaces/and%percent", "x");
        settings.setValue("\u263A", "smile");
    }
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string byQt = file.readAll().toStdString();
    const std::string files[] = {
        byQt,
        "a=1\n[General]\nb=2\n[g]\nc=x, y\n[G]\nd=\"q, r\"\n[g]\ne=3\n",
        "[%General]\nk=v\n[general]\nl=w\n",
        "[sec%20tion]\nk%U263A=v\nsl\\ash=w\nbad%zz=x\nend%=y\n",
        "k=@@at\nl=@ByteArray(abc)\nm=@String(@x)\nn=@Rect(1 2 3 4)\no=@Size(5 6)\np=@Point(7 8)\nq=@Invalid()\n"
        "r=a, @@b\ns=a, @Invalid()\nt=@Rect(1 2)\nu=@Unknown(1)\n",
        "k=first\nk=second\n",
        "[a]\nb=1\n[General]\na\\b=2\n",
        "\xEF\xBB\xBFk=\xC3\xA9t\xC3\xA9, \xEF\xBB\xBFx\n[gr\xC3\xBC\xC3\x9F]\nl=\xE2\x98\xBA\n",
        "\xEF\xBB\xBF \tk=v\nl=w\n",
        "\xEF\xBB\xBF\r\nk=v\n[s]\nx=1\n",
        "\xEF\xBB\xBF[s]\nk=v\n",
        "\xEF\xBB\xBF \t=v\nl=w\n",
        "; c\n\tk=v\n;c\r\n  l=w\n",
        "k=\"multi\nline\"\n; comment\nl = spaced value  \n  m\t=\t\"kept  \"  \n",
        "k=a\\\n  b\nl=\\x41\\101\\n\\q\nm=a;comment\nn=\nno value line\n",
        "k=" + variant(2, be32(7)) + "\nl=x, " + variant(10, be32(4) + std::string("\0a\0b", 4)) + "\n",
    };
    int n = 0;
    for (const std::string& contents : files) {
        const QString path = QString::fromStdString(dir.file("file-" + std::to_string(++n) + ".ini"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes(contents));
        }
        const QHash<QString, QVariant> ours = safe_ini::readValues(bytes(contents));
        QSettings settings(path, QSettings::IniFormat);
        QStringList keys = settings.allKeys();
        QStringList ownKeys = ours.keys();
        keys.sort();
        ownKeys.sort();
        EXPECT_EQ(ownKeys, keys) << "file " << n;
        for (const QString& key : keys)
            EXPECT_EQ(ours.value(key), settings.value(key)) << "file " << n << ", key " << key.toStdString();
    }

    // A text the safe check cannot be sure of is refused by the reader as the check refuses it,
    // though Qt would read it as a text: the reader reads the file as it is once prepared.
    QStringList refused;
    const QByteArray unsure("\xEF\xBB\xBF\nk=@Variant(\\0\\0\\0\\x02\\0\\0\\0\\x07)\xBF\nl=w\n");
    EXPECT_FALSE(safe_ini::unsafeReason(unsure).isEmpty());
    EXPECT_EQ(safe_ini::readValues(unsure, &refused), (QHash<QString, QVariant>{{"l", "w"}}));
    EXPECT_EQ(refused, QStringList{"k"});
}

// A file with harmful values loses only them: the rest reads as before, in the reader of Qt and
// in the project's own, the original is kept aside with the file's mode, and one warning names
// the values dropped.
TEST(SafeIni, PreparingKeepsEveryValueThatReads) {
    tkxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("settings.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("TokenKey", "dpapi:AAAA");
        settings.setValue("killSwitch/checked", true);
        settings.setValue("language/currentLocale", "ru_RU");
        settings.setValue("stUserAllowedAppsKey", QStringList{"C:/a.exe", "C:/b.exe"});
    }
    QHash<QString, QVariant> sound;
    {
        QSettings settings(path, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) sound.insert(key, settings.value(key));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray damaged = file.readAll();
    file.close();
    const std::string hugeList = variant(9, be32(0x7FFFFFFF));
    damaged.replace("[General]\n", bytes("[General]\nzzz=" + hugeList + "\nquoted=\"" + hugeList + "\"\n"));
    damaged.replace("[killSwitch]\n", bytes("[killSwitch]\nitems=a, " + hugeList + "\n"));
    damaged += bytes("[end]\nlast=" + hugeList);
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(damaged);
    }

    QStringList dropped;
    const QByteArray repaired = safe_ini::withoutHarmfulValues(damaged, &dropped);
    EXPECT_EQ(safe_ini::unsafeReason(repaired), "");
    EXPECT_EQ(dropped, (QStringList{"zzz", "quoted", "killSwitch/items", "end/last"}));
    EXPECT_EQ(safe_ini::readValues(repaired), sound);
    QStringList refused;
    EXPECT_EQ(safe_ini::readValues(damaged, &refused), sound) << "read as once they are out";
    EXPECT_EQ(refused, dropped);

    g_messages.clear();
    qInstallMessageHandler(keepMessages);
    EXPECT_TRUE(safe_ini::prepareForReading(path, "The settings file"));
    EXPECT_TRUE(safe_ini::prepareForReading(path, "The settings file"));
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(g_messages.size(), 1) << g_messages.join('\n').toStdString();
    EXPECT_TRUE(g_messages[0].startsWith("The settings file " + path + " is damaged (line 2: "))
        << g_messages[0].toStdString();
    EXPECT_TRUE(g_messages[0].endsWith(
        R"(; dropped the values of "zzz", "quoted", "killSwitch/items", "end/last" and kept every other value)"))
        << g_messages[0].toStdString();
    const QStringList aside = QDir(dir.qpath()).entryList({"settings.ini.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.qpath() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& file : {path, kept.fileName()})
        EXPECT_EQ(QFile::permissions(file) & others, QFileDevice::Permissions()) << file.toStdString();
    QSettings settings(path, QSettings::IniFormat);
    QHash<QString, QVariant> read;
    for (const QString& key : settings.allKeys()) read.insert(key, settings.value(key));
    EXPECT_EQ(read, sound);
}

// A damaged file that cannot be renamed (its new name would be longer than a file name may be,
// for root too) is left unread: false, logged once however often it is asked for.
TEST(SafeIni, ADamagedFileThatCannotBeMovedIsLeftUnread) {
    tkxtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file(std::string(240, 'n')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes("k=" + variant(9, be32(0x7FFFFFFF))));
    file.close();
    g_messages.clear();
    qInstallMessageHandler(keepMessages);
    EXPECT_FALSE(safe_ini::prepareForReading(path, "the cache"));
    EXPECT_FALSE(safe_ini::prepareForReading(path, "the cache"));
    qInstallMessageHandler(nullptr);
    // Qt adds lines of its own about the name; ours comes once.
    EXPECT_EQ(g_messages.filter("the cache " + path + " is damaged").size(), 1) << g_messages.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(path));
}

}  // namespace

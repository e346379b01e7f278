// What Qt's INI reader makes of a value's texts, rule for rule (QSettings' conversion of a text
// to a QVariant, and of a list of texts), and the order in which it takes a file's sections, so
// that readValues gives what QSettings::value gives for the same bytes.
#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/safe_ini.h"
#include "encoded_value.h"
#include "ini_values.h"

namespace safe_ini {

namespace {

QString textOf(const detail::IniText& text) { return QString::fromUtf16(text.units.data(), int(text.units.size())); }

// The blank-separated arguments of "@Rect(...)" and its kind, from the '(' at `open`; a ')'
// ends an argument (Qt takes the last one there).
QStringList splitArgs(const QString& s, int open) {
    QStringList result;
    QString item;
    for (int i = open + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            result.append(item);
        } else if (c == QLatin1Char(' ')) {
            result.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return result;
}

// One text as Qt converts it; `refused` when Qt's decoder must not be given it.
QVariant variantOf(const detail::IniText& text, bool& refused) {
    // Refused as prepareForReading refuses it, also where Qt would read a text (the safe check
    // refuses some texts it cannot be sure of).
    if (!detail::problemOf(text).empty()) {
        refused = true;
        return QVariant();
    }
    const QString s = textOf(text);
    if (!s.startsWith(QLatin1Char('@'))) return QVariant(s);
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray("))) return QVariant(s.midRef(11, s.size() - 12).toLatin1());
        if (s.startsWith(QLatin1String("@String("))) return QVariant(s.midRef(8, s.size() - 9).toString());
        if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
            int version = 0;
            std::string payload;
            if (!detail::isEncodedValue(text, version, payload)) {
                refused = true;
                return QVariant();
            }
            QByteArray bytes(payload.data(), int(payload.size()));
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(version);
            QVariant result;
            stream >> result;
            return result;
        }
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 4)
                return QVariant(QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt()));
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList args = splitArgs(s, 5);
            if (args.size() == 2) return QVariant(QSize(args[0].toInt(), args[1].toInt()));
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList args = splitArgs(s, 6);
            if (args.size() == 2) return QVariant(QPoint(args[0].toInt(), args[1].toInt()));
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@"))) return QVariant(s.mid(1));
    return QVariant(s);
}

// A list of texts as Qt converts it: a list of texts ("@@" read as "@"), unless one of them
// starts with a single '@': then a list of each text converted on its own.
QVariant variantOfList(const std::vector<detail::IniText>& texts, bool& refused) {
    QStringList strings;
    for (const auto& text : texts) strings << textOf(text);
    for (QString& s : strings) {
        if (!s.startsWith(QLatin1Char('@'))) continue;
        if (s.size() >= 2 && s.at(1) == QLatin1Char('@')) {
            s.remove(0, 1);
            continue;
        }
        QVariantList variants;
        for (const auto& text : texts) variants.append(variantOf(text, refused));
        return variants;
    }
    return strings;
}

}  // namespace

QHash<QString, QVariant> readValues(const QByteArray& contents, QStringList* refused) {
    QHash<QString, QVariant> values;
    if (contents.size() > kMaxFileBytes) return values;
    // Qt reads the sections in the order of their names (a section named twice is one), and a
    // key given again replaces what it had. A value Qt must not decode is read as if its entry
    // were not there: as Qt reads the file once prepareForReading took it out.
    std::map<QString, std::vector<std::pair<QString, QVariant>>> sections;
    detail::forEachIniEntry(contents, [&sections, refused](const detail::IniEntry& entry) {
        bool harmful = false;
        QVariant value = entry.isList() ? variantOfList(entry.texts, harmful) : variantOf(entry.texts.front(), harmful);
        if (harmful) {
            if (refused) *refused << entry.key;
        } else {
            sections[entry.section].emplace_back(entry.key, std::move(value));
        }
        return true;
    });
    for (const auto& [section, entries] : sections)
        for (const auto& [key, value] : entries) values.insert(key, value);
    return values;
}

}  // namespace safe_ini

/*
 * Reads a feed in one forward pass and collects an entry for each item element. A start tag
 * appends an empty entry, and the version and address found before the matching end tag fill in
 * the last one. An XML error anywhere discards all entries, including those already complete.
 */
#include "appcast.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

namespace winshim {

std::optional<std::vector<AppcastItem>> parseAppcast(const std::string& text, std::string& error) {
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // With namespace processing off, an undeclared prefix is no error and names keep their prefix,
    // which `local` strips: "x:version" becomes "version".
    xml.setNamespaceProcessing(false);
    std::vector<AppcastItem> items;
    bool inItem = false;
    const auto local = [](QStringRef name) {
        const int colon = name.lastIndexOf(QLatin1Char(':'));
        return colon < 0 ? name : name.mid(colon + 1);
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = local(xml.qualifiedName());
            if (name == QLatin1String("item")) {
                inItem = true;
                items.emplace_back();
            } else if (inItem && name == QLatin1String("enclosure")) {
                for (const auto& attribute : xml.attributes()) {
                    const QStringRef attributeName = local(attribute.qualifiedName());
                    if (attributeName == QLatin1String("url"))
                        items.back().url = attribute.value().toString().toStdString();
                    // A version element wins over the attribute in either order: an earlier one
                    // makes this test fail, a later one overwrites the value.
                    if (attributeName == QLatin1String("version") && items.back().version.empty())
                        items.back().version = attribute.value().toString().toStdString();
                }
            } else if (inItem && name == QLatin1String("version")) {
                // This also consumes the end tag. A child element inside the version raises an XML
                // error, which ends the loop.
                items.back().version = xml.readElementText().trimmed().toStdString();
            }
        } else if (xml.isEndElement() && local(xml.qualifiedName()) == QLatin1String("item")) {
            inItem = false;
        }
    }
    // Text that is empty or cut short ends up here too, as a premature end of the document.
    if (xml.hasError()) {
        error = "the feed is not well-formed XML: " + xml.errorString().toStdString();
        return std::nullopt;
    }
    return items;
}

}  // namespace winshim

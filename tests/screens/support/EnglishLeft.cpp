#include "EnglishLeft.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "models/ChatModel.h"
#include "records/ProtocolTables.h"
#include "records/VpnProtocolId.h"
#include "testsupport/Process.h"

namespace screenstest {

namespace {

// The English texts of the program with their Russian translations, from the translation
// source kept in the tree: those that read differently in Russian.
QMap<QString, QString> translatedTexts() {
    QFile file(QString::fromStdString(tkxtest::sourceDir()) + "/translations/tkx_ru_RU.ts");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(&file);
    QMap<QString, QString> texts;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation")) {
            const QString translation = xml.readElementText();
            if (!translation.isEmpty() && translation != source) texts.insert(source, translation);
        }
    }
    EXPECT_GT(texts.size(), 0);
    return texts;
}

// The English words of `source` (its placeholders and markup left out) found in `shown`.
QStringList englishIn(const QString& shown, const QString& source) {
    const QString plain = QTextDocumentFragment::fromHtml(source).toPlainText();
    QStringList found;
    const QStringList pieces = plain.split(QRegularExpression("%\\d+|\\n"), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const QString words = piece.trimmed();
        if (words.count(QRegularExpression("[A-Za-z]")) < 3) continue;
        // A lone word between placeholders ("and") is no sign of an untranslated text.
        if (pieces.size() > 1 && !words.contains(' ')) continue;
        const QRegularExpression whole("(^|\\W)" + QRegularExpression::escape(words) + "($|\\W)");
        if (whole.match(shown).hasMatch()) found << words;
    }
    return found;
}

// The program's English texts that never pass through the translation file's sources as
// shown: each is a whole text on the screen when it appears.
QStringList wholeEnglishTexts() {
    return {
        // the automatic protocol and port (the brand names read the same in every language)
        QString::fromStdString(protocolNames.at(VPN_PROTOCOL_AUTO)),
        // the service's marker of a log upload in the conversation
        ChatModel::kLogSent,
        ChatModel::kLogFilesSent,
        // Qt's standard dialog buttons, as Qt writes them in English
        "OK",
        "Cancel",
        "Yes",
        "No",
        "Open",
        "Save",
        "Close",
        "Apply",
        "Reset",
        "Help",
        "Discard",
        "Abort",
        "Retry",
        "Ignore",
        "Restore Defaults",
        "Save All",
        "Yes to All",
        "No to All",
    };
}

}  // namespace

QStringList englishLeftIn(const QStringList& shown) {
    static const QMap<QString, QString> english = translatedTexts();
    static const QStringList whole = wholeEnglishTexts();
    QStringList found;
    for (const QString& text : shown) {
        const QString where = "\" in \"" + text.left(80) + "\"";
        if (whole.contains(text.trimmed())) found << "still in English: \"" + text.trimmed() + where;
        for (auto it = english.cbegin(); it != english.cend(); ++it)
            for (const QString& words : englishIn(text, it.key())) found << "still in English: \"" + words + where;
    }
    return found;
}

}  // namespace screenstest

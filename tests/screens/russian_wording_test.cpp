// The Russian of the program as a native reader writes it: the typography of every translation
// (the ellipsis character, «» quotes, a space before a percent sign), the states in progress
// that say so with «…», and one name for the FAQ wherever it is offered.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <vector>

#include "TestApp.h"
#include "testsupport/Process.h"

namespace screenstest {
namespace {

struct Entry {
    QString context, source, translation;
};

// Every translated entry of the translation source kept in the tree.
std::vector<Entry> translatedEntries() {
    QFile file(QString::fromStdString(tkxtest::sourceDir()) + "/translations/tkx_ru_RU.ts");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QXmlStreamReader xml(&file);
    std::vector<Entry> entries;
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("name")) context = xml.readElementText();
        if (xml.name() == QLatin1String("source")) source = xml.readElementText();
        if (xml.name() == QLatin1String("translation")) {
            const QString translation = xml.readElementText();
            if (!translation.isEmpty()) entries.push_back({context, source, translation});
        }
    }
    EXPECT_GT(entries.size(), 100u);
    return entries;
}

TEST(RussianWording, EveryTranslationKeepsRussianTypography) {
    const QRegularExpression tags("<[^>]*>");
    const QRegularExpression percentAtANumber("(\\d|%\\d)%");
    for (const Entry& e : translatedEntries()) {
        SCOPED_TRACE((e.context + ": " + e.translation).toStdString());
        const QString text = QString(e.translation).remove(tags);
        EXPECT_FALSE(text.contains("...")) << "three dots for the ellipsis «…»";
        EXPECT_FALSE(text.contains('"')) << "straight quotes for «»";
        EXPECT_FALSE(percentAtANumber.match(text).hasMatch()) << "no space before the percent sign";
    }
}

// The log upload sends every log file at once: the program speaks of the logs, never of one log,
// in English and in Russian alike.
TEST(RussianWording, TheLogsAreOneNumberEverywhere) {
    const QRegularExpression oneLog(QString::fromUtf8("(?<![А-Яа-яЁё])[Жж]урнал(а|у|ом|е)?(?![А-Яа-яЁё])"));
    const QRegularExpression oneLogInEnglish("\\b(the|a) log\\b", QRegularExpression::CaseInsensitiveOption);
    for (const Entry& e : translatedEntries()) {
        SCOPED_TRACE((e.context + ": " + e.source).toStdString());
        EXPECT_FALSE(oneLog.match(e.translation).hasMatch()) << e.translation.toStdString();
        EXPECT_FALSE(oneLogInEnglish.match(e.source).hasMatch());
    }
}

class RussianTexts : public ::testing::Test {
 protected:
    void SetUp() override { app.setLocale("ru_RU"); }
    void TearDown() override { app.setLocale("en_US"); }
    TestApp app{rx::observe_on_event_loop()};
};

// A state the program is in the middle of ends with «…»; a state reached does not.
TEST_F(RussianTexts, StatesInProgressSaySo) {
    const QChar ellipsis(0x2026);
    for (const char* state : {"Connecting", "Authentication", "Service launch", "Disconnecting", "Waiting for net"})
        EXPECT_TRUE(QCoreApplication::translate("HomeView", state).endsWith(ellipsis)) << state;
    for (const char* state : {"Not connected", "Connected"})
        EXPECT_FALSE(QCoreApplication::translate("HomeView", state).endsWith(ellipsis)) << state;
}

// The drawer's entry and the support dialog's button open the same page: one name.
TEST_F(RussianTexts, TheFaqHasOneName) {
    const QString drawer = QCoreApplication::translate("CustomDrawer", "FAQ");
    EXPECT_NE(drawer, "FAQ") << "not translated";
    EXPECT_EQ(QCoreApplication::translate("ChatPage", "FAQ"), drawer);
}

// A notice names what it waits for: the connection, not a pronoun that could be the traffic.
TEST_F(RussianTexts, TheTrafficIsHeldUntilTheConnectionIsBack) {
    const QString notice = QCoreApplication::translate(
        "HomeView",
        "The connection was lost. Reconnecting… The kill switch holds your traffic until the connection is back.");
    EXPECT_TRUE(notice.endsWith(QString::fromUtf8("пока соединение не восстановится."))) << notice.toStdString();
}

}  // namespace
}  // namespace screenstest

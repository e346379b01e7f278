// The support page in its window against the web-API simulator, signed in as the demo
// account: the greeting and the support dialog over an empty conversation, sending with the
// keyboard, a failed send, a send cut without an answer, support that cannot be reached, the
// log upload (the stored archive read back with Python's zipfile), the reload on a support push
// message (none in a page made only to be drawn), and the page's pictures in both palettes.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include <memory>

#include <nlohmann/json.hpp>

#include "EnglishLeft.h"
#include "PageHarness.h"
#include "RepositoryFixture.h"
#include "TestApp.h"
#include "models/ChatModel.h"
#include "repository/LogoutException.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "views/ChatView.h"

#ifdef TKX_CHAT_PUSH_RECEIVER
#include <sys/stat.h>

#include "PushSimulator.h"
#include "pushbridge/FirebaseImpl.h"
#include "testsupport/Process.h"
#include "testsupport/TestCa.h"
#endif

namespace screenstest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr double kSmallestScale = 0.7;
constexpr double kLargestScale = 1.8;

// Stands in for the push bridge's support signal.
class PushStandIn : public QObject {
    Q_OBJECT
 signals:
    void supportMessage();
};

class ChatPageTest : public repotest::RepositoryFixture {
 protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        signIn();
        sim.reset();
        QDir().mkpath(folder.qpath() + "/logs");
        ChatServices& link = app.chat;
        link.rethrowLogout = [this](std::exception_ptr error, const ErrorHandler& handler) {
            try {
                std::rethrow_exception(error);
            } catch (const LogoutException&) {
                ++logouts;
            } catch (std::exception& e) {
                if (handler) handler(e);
            }
        };
        link.logsFolder = [this] { return folder.qpath() + "/logs"; };
        // The interface's language, as the application object gives it (British dates in English).
        link.locale = [this] {
            return app.lastLocale.startsWith("ru") ? QLocale(QLocale::Russian, QLocale::Russia)
                                                   : QLocale(QLocale::English, QLocale::UnitedKingdom);
        };
        link.showLogsFolder = [this] { ++app.calls["displayLogsFolder"]; };
        link.onSupportMessage = [this](QObject* receiver, std::function<void()> handler) {
            return QObject::connect(&push, &PushStandIn::supportMessage, receiver, std::move(handler));
        };
        app.mainThread = loop->observe_on_run_loop();
        app.executer = executer;
        harness = std::make_unique<PageHarness>(app, folder.qpath() + "/flags");
        ASSERT_NE(harness->window(), nullptr);
    }
    void TearDown() override {
        harness.reset();
        RepositoryFixture::TearDown();
    }

    void openPage() {
        emit app.gotoChatPage();
        ASSERT_TRUE(harness->waitForPage("ChatPage"));
    }
    ChatView* view() const {
        QQuickItem* page = harness->currentPage();
        return page ? page->findChild<ChatView*>("chatView") : nullptr;
    }
    // The rows of the conversation the service gave (the message on its way is not one of them).
    int rows() const {
        if (!view()) return -1;
        const QAbstractItemModel* model = view()->model();
        const bool pending = model->rowCount() > 0 && model->index(0, 0).data(ChatModel::PendingRole).toBool();
        return model->rowCount() - (pending ? 1 : 0);
    }
    // What the note under the conversation says of a send that failed; empty while none shows.
    QString noteText() const {
        QQuickItem* note = harness->find("chatNotSentNote");
        return note ? note->property("text").toString() : QString();
    }
    QVariant role(int row, int role) const { return view()->model()->index(row, 0).data(role); }
    std::string token() const { return settings->token(); }
    QString editorText() const {
        QQuickItem* editor = harness->find("chatEditor");
        return editor ? editor->property("text").toString() : QString("<no editor>");
    }
    // The requests of one path the simulator received.
    json requestsOf(const std::string& path) {
        json found = json::array();
        for (const json& r : json::parse(sim.requestsJson()))
            if (r.value("path", "") == "/" + path) found.push_back(json::parse(r.value("body", "{}"), nullptr, false));
        return found;
    }
    void typeInEditor(const QString& text) { ASSERT_TRUE(harness->type("chatEditor", text)); }
    // No request of the page runs: its overlay is gone, and a send goes out.
    void waitUntilIdle() {
        ASSERT_TRUE(tkxtest::spinUntil([this] { return harness->find("chatBusyOverlay") == nullptr; }, 30s));
    }
    // The rows of the conversation the service gave that say `text`.
    int rowsSaying(const QString& text) const {
        int found = 0;
        for (int r = 0; r < view()->model()->rowCount(); ++r)
            found += !role(r, ChatModel::PendingRole).toBool() && role(r, ChatModel::MessageRole).toString() == text;
        return found;
    }
    // The row of the message on its way, or null.
    QQuickItem* pendingRow() const {
        QQuickItem* row = harness->find("chatRow_0");
        return row && view()->model()->index(0, 0).data(ChatModel::PendingRole).toBool() ? row : nullptr;
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = QString()) {
        ASSERT_TRUE(harness->sendKey(k, modifiers, text));
    }
    // The page as shown now, once it rests, in both palettes at the smallest and largest scale.
    void pictures(const QString& state) {
        EXPECT_EQ(harness->pictureBothPalettes(state, {kSmallestScale, kLargestScale}).join("\n").toStdString(), "");
    }
    bool dialogOpen(const QString& name) const { return harness->find(name) != nullptr; }
    // The buttons of the open dialog that reach past its frame (by objectName), and the frame
    // itself ("frame") when it reaches past the window.
    QStringList buttonsOutside(const QString& dialog, const QStringList& buttons) const {
        QStringList outside;
        for (QObject* popup : harness->window()->findChildren<QObject*>(dialog)) {
            auto* frame = popup->property("background").value<QQuickItem*>();
            if (!frame || !frame->isVisible()) continue;
            const QRectF inside = frame->mapRectToScene(frame->boundingRect()).adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!QRectF(QPointF(0, 0), harness->window()->size()).contains(inside.adjusted(1, 1, -1, -1)))
                outside << "frame";
            for (const QString& name : buttons) {
                QQuickItem* button = harness->find(name);
                if (!button || !inside.contains(button->mapRectToScene(button->boundingRect()))) outside << name;
            }
        }
        return outside;
    }
    // No English text of the program's own on the page as shown now.
    void readsInRussian() const {
        for (const QString& found : englishLeftIn(harness->visibleTexts())) ADD_FAILURE() << found.toStdString();
    }
    // Closed, its closing transition over: the window takes clicks again.
    bool dialogGone(const QString& name) const {
        for (QObject* popup : harness->window()->findChildren<QObject*>(name))
            if (popup->property("visible").toBool()) return false;
        return true;
    }

    TestApp app{rx::observe_on_event_loop()};
    tkxtest::TempDir folder;
    std::unique_ptr<PageHarness> harness;
    PushStandIn push;
    int logouts = 0;
};

TEST_F(ChatPageTest, AnEmptyConversationGreetsAndOffersTheFaq) {
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("supportDialog"); }, 20s));
    QQuickItem* greeting = harness->find("greetingLabel");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->property("text").toString().toStdString(), app.scriptedRepository->supportBackground);
    EXPECT_EQ(harness->find("chatBusyOverlay"), nullptr) << "the overlay goes with the reply";
    // Its buttons as every other dialog's: in sentence case, not in capitals.
    for (const char* name : {"supportFaqButton", "supportStayButton"}) {
        QQuickItem* button = harness->find(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->property("font").value<QFont>().capitalization(), QFont::MixedCase) << name;
    }

    // "Support" stays on the page, with the greeting.
    ASSERT_TRUE(harness->click("supportStayButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogGone("supportDialog"); }, PageHarness::kPatience));
    EXPECT_EQ(harness->currentPageName(), "ChatPage");
    EXPECT_NE(harness->find("greetingLabel"), nullptr);
    pictures("chat-greeting");

    // Every empty reload asks again (here at the largest scale); "FAQ" opens the FAQ and leaves
    // the page.
    harness->setScale(kLargestScale);
    view()->loadChatHistory();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("supportDialog"); }, 20s));
    ASSERT_TRUE(harness->waitUntilStill());
    for (const bool dark : {false, true}) {
        harness->setDarkPalette(dark);
        EXPECT_FALSE(harness->grab(QString("chat-support-dialog-%1-180").arg(dark ? "dark" : "light")).isNull());
        EXPECT_EQ(harness->layoutProblems().join("\n").toStdString(), "");
    }
    ASSERT_TRUE(harness->click("supportFaqButton"));
    EXPECT_TRUE(
        tkxtest::spinUntil([this] { return harness->currentPageName() != "ChatPage"; }, PageHarness::kPatience));
    EXPECT_EQ(app.openedLinks, QStringList{app.faqUrl});
    harness->setScale(1.0);
}

TEST_F(ChatPageTest, AMessageGoesOutAndASupportPushReloadsTheConversation) {
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("supportDialog"); }, 20s));
    harness->click("supportStayButton");
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogGone("supportDialog"); }, PageHarness::kPatience));
    waitUntilIdle();

    typeInEditor("Hello");
    key(Qt::Key_Return, Qt::ShiftModifier);
    harness->find("chatEditor")->setProperty("cursorPosition", editorText().size());
    for (const QChar c : QString("second line")) key(Qt::Key_unknown, Qt::NoModifier, c);
    EXPECT_EQ(editorText(), "Hello\nsecond line");
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "") << "the editor empties at once";
    EXPECT_EQ(harness->find("greetingLabel"), nullptr) << "the greeting goes before any reply";

    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    EXPECT_EQ(role(0, ChatModel::AuthorRole).toString(), "user");
    EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), "Hello\nsecond line");
    EXPECT_TRUE(role(0, ChatModel::DateHolderRole).toBool());
    const json sent = requestsOf("support-message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("message", ""), "Hello\nsecond line");
    EXPECT_EQ(sent[0].value("token", ""), token());

    // The support team answers; its push reloads the conversation once per message.
    const std::size_t historyBefore = requestsOf("support-history").size();
    sim.control("support", {{"token", token()}, {"message", "We are on it: see https://tkx.test/faq"}});
    emit push.supportMessage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 2; }, 20s));
    EXPECT_EQ(role(0, ChatModel::AuthorRole).toString(), "support") << "the newest message is row 0, at the bottom";
    EXPECT_EQ(requestsOf("support-history").size(), historyBefore + 1);
    // The session token went out in every request, and into no log line.
    for (const std::string& line : webtest::logLines()) EXPECT_EQ(line.find(token()), std::string::npos) << line;

    pictures("chat");

    // Once the page has let go of its presenter, a push does nothing: a reload would have
    // shown the busy indicator before it returned.
    view()->deinitialize();
    QSignalSpy busy(view(), SIGNAL(showBusyIndicator()));
    emit push.supportMessage();
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(requestsOf("support-history").size(), historyBefore + 1);
}

// The window's warm-up makes the page only to draw it, as a preview, and lets it go; the page may
// live on a while after. A support push meanwhile must not make it load the conversation: its
// question would open over whatever page shows, with no page of its own there to close it.
TEST_F(ChatPageTest, APreviewFollowsNoSupportPush) {
    QQmlContext* context = qmlContext(harness->window());
    ASSERT_NE(context, nullptr);
    QQmlComponent component(context->engine(), QUrl(QStringLiteral("qrc:/ChatPage.qml")));
    std::unique_ptr<QObject> preview(component.beginCreate(context));
    ASSERT_NE(preview, nullptr) << component.errorString().toStdString();
    preview->setProperty("preview", true);
    component.completeCreate();
    auto* page = qobject_cast<QQuickItem*>(preview.get());
    ASSERT_NE(page, nullptr);
    page->setParentItem(harness->window()->contentItem());
    auto* previewView = page->findChild<ChatView*>(QStringLiteral("chatView"));
    ASSERT_NE(previewView, nullptr);

    // A reload starts with the busy indicator, before its request goes out.
    QSignalSpy busy(previewView, SIGNAL(showBusyIndicator()));
    emit push.supportMessage();
    EXPECT_EQ(busy.count(), 0) << "the preview reloaded on a push";
}

TEST_F(ChatPageTest, ABlankTextIsNotSentAndAFailedSendIsToldAndGivesTheTextBack) {
    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    waitUntilIdle();
    EXPECT_FALSE(harness->find("sendButton")->isEnabled()) << "nothing to send";

    // A send would have shown the busy indicator before the key press returned.
    typeInEditor("   ");
    EXPECT_TRUE(harness->find("sendButton")->isEnabled());
    QSignalSpy busy(view(), SIGNAL(showBusyIndicator()));
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "");
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(requestsOf("support-message").size(), 0u);

    // A reply that refuses the message is no more a send than a failed request: the page says
    // the message was not sent and why, and it is still in the message field. (A send cut
    // without an answer is looked for in the conversation first: see below.)
    const QString notSent = "Your message was not sent and is still in the message field. ";
    const struct {
        const char* fault;
        QString told;
    } faults[] = {
        // (Refused first: the simulator's server error comes after it stored the message, which
        // the next send's reading would show.)
        {"refuse", notSent + "The service could not handle the request. Try again in a few minutes."},
        {"500", notSent + "The service could not handle the request. Try again in a few minutes."},
    };
    for (const auto& [fault, told] : faults) {
        SCOPED_TRACE(fault);
        sim.fault("support-message", fault, 1);
        typeInEditor("Are you there?");
        ASSERT_TRUE(harness->click("sendButton"));
        EXPECT_EQ(editorText(), "");
        EXPECT_EQ(harness->find("chatNotSentNote"), nullptr) << "a new send takes the last one's note away";
        EXPECT_TRUE(tkxtest::spinUntil([this] { return editorText() == "Are you there?"; }, 30s));
        EXPECT_EQ(harness->find("chatBusyOverlay"), nullptr);
        EXPECT_EQ(noteText(), told);
        EXPECT_EQ(rows(), 1);
        if (std::string(fault) == "refuse") {
            pictures("chat-not-sent");
            app.setLocale("ru_RU");
            ASSERT_TRUE(tkxtest::spinUntil(
                [&] {
                    return noteText().startsWith(
                        QString::fromUtf8("Сообщение не отправлено и осталось в поле ввода. "));
                },
                PageHarness::kPatience))
                << noteText().toStdString();
            // The conversation follows the switch too: its date reads in Russian.
            const qint64 sent = role(rows() - 1, ChatModel::SecondsRole).toString().toLongLong();
            const QString russianDate = QLocale(QLocale::Russian, QLocale::Russia)
                                            .toString(QDateTime::fromSecsSinceEpoch(sent).date(), "dd MMMM yyyy");
            ASSERT_TRUE(tkxtest::spinUntil(
                [&] {
                    QQuickItem* date = harness->find("dateLabel");
                    return date && date->property("text").toString() == russianDate;
                },
                PageHarness::kPatience))
                << russianDate.toStdString();
            pictures("ru-chat-not-sent");
            app.setLocale("en_US");
        }
        harness->find("chatEditor")->setProperty("text", QString());
    }
    EXPECT_EQ(logouts, 0);

    // Sent at the next try: the note goes with it, and stays away once the send is through.
    const std::size_t sentBefore = requestsOf("support-message").size();
    typeInEditor("Are you there?");
    ASSERT_TRUE(harness->click("sendButton"));
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] {
            return requestsOf("support-message").size() > sentBefore && harness->find("chatBusyOverlay") == nullptr;
        },
        20s));
    EXPECT_EQ(harness->find("chatNotSentNote"), nullptr);
    EXPECT_EQ(editorText(), "");
}

// A send cut without an answer may have reached the service: the page reads the conversation
// before it tells anything. Taken before the cut (the connection closed once the service had
// stored it, or no answer until the time ran out), the message shows once, as sent, with no note
// and the field empty; cut before the service took it, it is told not sent and is back in the
// field; with the conversation unreadable as well, the note says it may not have been sent.
TEST_F(ChatPageTest, AMessageCutWithoutAnAnswerIsLookedForBeforeAnythingIsTold) {
    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    waitUntilIdle();
    const QString cannotConnect = "Cannot connect to the service. Check your internet connection and try again.";
    const struct {
        const char* fault;
        bool taken;
    } cuts[] = {{"hangup", true}, {"stall", true}, {"lost", false}};
    int shown = 1;
    for (const auto& [fault, taken] : cuts) {
        SCOPED_TRACE(fault);
        const QString text = QString("Is it fixed now? (%1)").arg(fault);
        const std::size_t sentBefore = requestsOf("support-message").size();
        const std::size_t readBefore = requestsOf("support-history").size();
        sim.fault("support-message", fault, 1);
        typeInEditor(text);
        ASSERT_TRUE(harness->click("sendButton"));
        EXPECT_EQ(editorText(), "");
        // The conversation read after the cut, and what it showed told.
        ASSERT_TRUE(tkxtest::spinUntil(
            [&] {
                return requestsOf("support-history").size() > readBefore && harness->find("chatBusyOverlay") == nullptr;
            },
            30s))
            << "no conversation read after the cut; the note says: " << noteText().toStdString();
        EXPECT_EQ(requestsOf("support-message").size(), sentBefore + 1) << "sent once";
        if (taken) {
            ++shown;
            EXPECT_EQ(harness->find("chatNotSentNote"), nullptr) << noteText().toStdString();
            EXPECT_EQ(editorText(), "");
            EXPECT_EQ(rows(), shown);
            EXPECT_EQ(rowsSaying(text), 1);
            EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), text) << "the newest";
            EXPECT_EQ(role(0, ChatModel::AuthorRole).toString(), "user");
        } else {
            EXPECT_EQ(noteText(), "Your message was not sent and is still in the message field. " + cannotConnect);
            EXPECT_EQ(editorText(), text);
            EXPECT_EQ(rows(), shown);
            EXPECT_EQ(rowsSaying(text), 0);
            harness->find("chatEditor")->setProperty("text", QString());
        }
    }

    // Cut after the service took it, and the conversation cannot be read to see: the text stays
    // in the field, and the note says the message may have been sent and how to see whether it
    // was, in either language; it does not ask to send it again.
    sim.fault("support-message", "hangup", 1);
    sim.fault("support-history", "drop");
    typeInEditor("Still there?");
    ASSERT_TRUE(harness->click("sendButton"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return editorText() == "Still there?"; }, 30s));
    EXPECT_EQ(noteText(),
              "Your message may have reached support: the connection was cut before the service answered. It is "
              "still in the message field. Open the support page again later and look for it in the conversation "
              "before you send it again.");
    EXPECT_EQ(harness->find("chatBusyOverlay"), nullptr);
    EXPECT_EQ(harness->find("chatUnreachableNote"), nullptr) << "one note tells it";
    pictures("chat-maybe-not-sent");
    app.setLocale("ru_RU");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return noteText().startsWith(QString::fromUtf8("Сообщение могло дойти до поддержки")); },
        PageHarness::kPatience))
        << noteText().toStdString();
    readsInRussian();
    pictures("ru-chat-maybe-not-sent");
    app.setLocale("en_US");
    sim.fault("support-history", "none");
    EXPECT_EQ(logouts, 0);
}

// A send cut before the service stored it is never taken for a message of the same words stored
// earlier: two equal texts are two messages, whatever their times. Once after a send whose reload
// failed (the page's last reading is older than that message), once with nothing read at all (the
// page opened while the conversation could not be loaded, the words sent minutes before): the page
// reads the conversation before the send, then tells the message not sent and gives it back.
TEST_F(ChatPageTest, ACutSendCountsAsSentOnlyWhenTheConversationShowsThisMessage) {
    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    waitUntilIdle();
    const QString words = "The same words";
    const QString notSent =
        "Your message was not sent and is still in the message field. Cannot connect to the service. Check your "
        "internet connection and try again.";
    // Sends `words` cut before the service takes them: told not sent, the text back, the words
    // the service stored before shown once, the conversation read before the send and after.
    const auto sendCut = [&] {
        const std::size_t readBefore = requestsOf("support-history").size();
        sim.fault("support-message", "lost", 1);
        typeInEditor(words);
        key(Qt::Key_Return);
        ASSERT_TRUE(tkxtest::spinUntil([&] { return editorText() == words; }, 30s))
            << "taken for the message sent before; the note says: " << noteText().toStdString();
        waitUntilIdle();
        EXPECT_EQ(noteText(), notSent);
        EXPECT_EQ(rowsSaying(words), 1);
        EXPECT_EQ(pendingRow(), nullptr);
        EXPECT_EQ(requestsOf("support-history").size(), readBefore + 2);
        harness->find("chatEditor")->setProperty("text", QString());
    };

    // Stored; the conversation read after it fails.
    sim.fault("support-history", "500", 1);
    typeInEditor(words);
    key(Qt::Key_Return);
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return requestsOf("support-message").size() == 1 && harness->find("chatUnreachableNote"); }, 30s));
    waitUntilIdle();
    EXPECT_EQ(rowsSaying(words), 0) << "the conversation saved before the send";
    {
        SCOPED_TRACE("after a send whose reload failed");
        sendCut();
    }

    // A new page whose first reading fails: the saved conversation, and nothing read.
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    sim.fault("support-history", "500", 1);
    openPage();
    ASSERT_NE(harness->waitFor("chatUnreachableNote"), nullptr);
    waitUntilIdle();
    {
        SCOPED_TRACE("with nothing read");
        sendCut();
    }
    EXPECT_EQ(requestsOf("support-message").size(), 3u);
    EXPECT_EQ(logouts, 0);
}

// A message on its way shows at the end of the conversation as being sent, also while the service
// stalls, and reads at 4.5:1 as drawn in both palettes, busy overlay and all; meanwhile Return
// sends nothing and leaves the next text in the field. Once the stall is
// waited out (the service had stored the message: it shows once, as sent), the next one goes.
TEST_F(ChatPageTest, OneMessageAtATimeAndItShowsWhileOnItsWay) {
    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    waitUntilIdle();

    sim.fault("support-message", "stall", 1);
    typeInEditor("First");
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "");
    // The service has it, and holds its answer back.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return requestsOf("support-message").size() == 1; }, 20s));
    // Drawn as the list lays out its next frame; the service's answer is seconds away.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return pendingRow() != nullptr; }, 5s))
        << "the text shows nowhere while it is on its way";
    QQuickItem* row = pendingRow();
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), "First");
    EXPECT_EQ(role(0, ChatModel::AuthorRole).toString(), "user");
    auto* time = row->findChild<QQuickItem*>("timeLabel");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->property("text").toString(), QString::fromUtf8("Sending…"));
    EXPECT_NE(harness->find("chatBusyOverlay"), nullptr);
    // What is being sent reads, as drawn, while the service has not answered: the busy dim
    // leaves it alone. (The request's time-out ends the wait in ten seconds: looked at first.)
    const QPointer<QQuickItem> message = row->findChild<QQuickItem*>("messageText");
    ASSERT_NE(message, nullptr);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        harness->setDarkPalette(dark);
        ASSERT_NE(pendingRow(), nullptr) << "answered before the look";
        EXPECT_EQ(harness->unreadable({message, time}).join("\n").toStdString(), "");
    }

    typeInEditor("Second");
    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "Second") << "sent while the first is on its way";
    for (const bool dark : {false, true}) {
        harness->setDarkPalette(dark);
        EXPECT_FALSE(harness->grab(QString("chat-sending-%1-100").arg(dark ? "dark" : "light")).isNull());
    }
    harness->setDarkPalette(false);

    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return pendingRow() == nullptr && harness->find("chatBusyOverlay") == nullptr; }, 40s));
    EXPECT_EQ(rowsSaying("First"), 1);
    EXPECT_EQ(noteText(), "");
    EXPECT_EQ(editorText(), "Second");
    EXPECT_EQ(requestsOf("support-message").size(), 1u);

    key(Qt::Key_Return);
    EXPECT_EQ(editorText(), "");
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return rowsSaying("Second") == 1 && harness->find("chatBusyOverlay") == nullptr; }, 30s));
    EXPECT_EQ(requestsOf("support-message").size(), 2u);
    EXPECT_EQ(rowsSaying("First"), 1);
}

// What the editor shows when a message comes back unsent: the message first, then, on a line of
// its own, what was typed since (blank text included: it is the user's).
TEST(ChatViewEditor, AnUnsentMessageComesBackAheadOfWhatWasTypedSince) {
    struct Case {
        QString unsent, typed, shown;
    };
    const Case cases[] = {
        {"Are you there?", "", "Are you there?"},
        {"Are you there?", "Hello", "Are you there?\nHello"},
        {"two\nlines", "more\n", "two\nlines\nmore\n"},
        {"lost", " ", "lost\n "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatView::withUnsentMessage(c.unsent, c.typed), c.shown) << c.typed.toStdString();
}

// The logs question's marked default is the safe choice: a key pressed by mistake (Space, as in a
// message being typed, or Return) closes it and sends nothing. One upload at a time: a press while
// one is on its way (the service answers it late) sends nothing, and the service gets one archive.
TEST_F(ChatPageTest, TheLogsQuestionDefaultsToCancelAndOneUploadGoesAtATime) {
    QFile log(folder.qpath() + "/logs/Talvex VPN.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("a line\n");
    log.close();
    sim.control("support", {{"token", token()}, {"message", "Please send us your logs."}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    waitUntilIdle();
    const auto ask = [this] {
        ASSERT_TRUE(harness->waitUntilClosed("sendLogsDialog"));
        ASSERT_TRUE(harness->click("sendLogsButton"));
        ASSERT_TRUE(harness->waitUntilOpen("sendLogsDialog"));
    };

    for (const Qt::Key pressed : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(pressed);
        ASSERT_NO_FATAL_FAILURE(ask());
        QQuickItem* cancel = harness->find("sendLogsCancel");
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(cancel->hasActiveFocus()) << "the question's default is not the safe choice";
        key(pressed, Qt::NoModifier, pressed == Qt::Key_Space ? " " : "\r");
        ASSERT_TRUE(harness->waitUntilClosed("sendLogsDialog"));
    }
    EXPECT_EQ(requestsOf("support-file").size(), 0u);

    sim.control("fault", {{"path", "support-file"}, {"fault", "slow"}, {"times", 1}, {"delay_ms", 4000}});
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(harness->click("sendLogsYes"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return requestsOf("support-file").size() == 1; }, 20s));
    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_TRUE(harness->click("sendLogsYes"));
    ASSERT_TRUE(harness->waitUntilClosed("sendLogsDialog"));
    ASSERT_TRUE(tkxtest::spinUntil([&] { return rows() == 2 && harness->find("chatBusyOverlay") == nullptr; }, 30s))
        << rows();
    EXPECT_EQ(requestsOf("support-file").size(), 1u) << "a second upload while the first was on its way";
    EXPECT_EQ(rowsSaying("Logs sent to support"), 1);
}

TEST_F(ChatPageTest, TheLogsGoUpAsOneArchiveAndShowAsAClippedMessage) {
    const QByteArray names[] = {"Talvex VPN.log", "Talvex VPN.1.log"};
    for (const QByteArray& name : names) {
        QFile f(folder.qpath() + "/logs/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a line of " + name + "\n");
    }
    sim.control("support", {{"token", token()}, {"message", "Please send us your logs."}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));

    // "View" opens the folder and asks nothing more.
    ASSERT_TRUE(harness->click("sendLogsButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("sendLogsDialog"); }, PageHarness::kPatience));
    ASSERT_TRUE(harness->click("sendLogsView"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogGone("sendLogsDialog"); }, PageHarness::kPatience));
    EXPECT_EQ(app.calls.value("displayLogsFolder"), 1);
    EXPECT_TRUE(sim.supportArchive(token()).empty());

    // An upload the service fails is told, in the user's words; the next one takes the note away.
    const auto sendLogs = [this] {
        ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogGone("sendLogsDialog"); }, PageHarness::kPatience));
        ASSERT_TRUE(harness->click("sendLogsButton"));
        ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("sendLogsDialog"); }, PageHarness::kPatience));
        ASSERT_TRUE(harness->click("sendLogsYes"));
    };
    // (Refused: a server error would come after the upload was stored.)
    sim.fault("support-file", "refuse", 1);
    sendLogs();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !noteText().isEmpty(); }, 30s));
    EXPECT_EQ(noteText(),
              "The logs were not sent. The service could not handle the request. Try again in a few minutes.");
    EXPECT_EQ(rows(), 1);
    pictures("chat-logs-not-sent");

    sendLogs();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 2; }, 30s));
    EXPECT_EQ(harness->find("chatNotSentNote"), nullptr);
    EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), "Logs sent to support") << "the program's words";
    EXPECT_TRUE(role(0, ChatModel::LogsRole).toBool());
    EXPECT_NE(harness->waitFor("logClip"), nullptr) << "the upload's row shows the clip";

    const std::string archive = sim.supportArchive(token());
    ASSERT_FALSE(archive.empty());
    const QString stored = folder.qpath() + "/stored.zip";
    QFile out(stored);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(archive.data(), qint64(archive.size()));
    out.close();
    const std::string listing =
        webtest::runTool(TKX_PYTHON3, {"-c",
                                       "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                       "assert z.testzip() is None; print('|'.join(sorted(z.namelist())))",
                                       stored.toStdString()});
    EXPECT_EQ(listing, "Talvex VPN.1.log|Talvex VPN.log\n");
}

// The page in Russian, with the service's Russian texts: the support dialog, whose buttons stay
// inside it at every scale (a longer wording widens it), the greeting, the send-logs dialog and
// a conversation whose log upload reads in the program's words; no English of the program's own.
TEST_F(ChatPageTest, ReadsInRussian) {
    const QByteArray names[] = {"Talvex VPN.log"};
    for (const QByteArray& name : names) {
        QFile f(folder.qpath() + "/logs/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a line\n");
    }
    app.scriptedRepository->useServiceTexts("ru");
    app.chat.locale = [] { return QLocale(QLocale::Russian, QLocale::Russia); };
    app.setLocale("ru_RU");
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("supportDialog"); }, 20s));
    ASSERT_TRUE(harness->waitUntilStill());
    const QStringList supportButtons = {"supportFaqButton", "supportStayButton"};
    for (const double scale : {1.0, kSmallestScale, kLargestScale}) {
        SCOPED_TRACE(scale);
        harness->setScale(scale);
        ASSERT_TRUE(harness->waitUntilStill());
        // The buttons' row is laid out again as the window draws its next frame.
        tkxtest::spinUntil([&] { return buttonsOutside("supportDialog", supportButtons).isEmpty(); });
        EXPECT_EQ(buttonsOutside("supportDialog", supportButtons).join(", ").toStdString(), "");
    }
    harness->setScale(1.0);
    readsInRussian();
    pictures("ru-chat-support-dialog");
    // A longer wording, as the buttons once had, widens the dialog instead of leaving it.
    QQuickItem* faq = harness->find("supportFaqButton");
    const QString wording = faq->property("text").toString();
    faq->setProperty("text", QString::fromUtf8("Вопросы и ответы"));
    ASSERT_TRUE(harness->waitUntilStill());
    tkxtest::spinUntil([&] { return buttonsOutside("supportDialog", supportButtons).isEmpty(); });
    EXPECT_EQ(buttonsOutside("supportDialog", supportButtons).join(", ").toStdString(), "");
    faq->setProperty("text", wording);

    ASSERT_TRUE(harness->click("supportStayButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogGone("supportDialog"); }, PageHarness::kPatience));
    EXPECT_EQ(harness->find("greetingLabel")->property("text").toString(),
              QString::fromUtf8("Напишите нам — мы ответим в течение дня."));
    readsInRussian();
    pictures("ru-chat-greeting");

    sim.control("support", {{"token", token()}, {"message", "Пришлите, пожалуйста, журналы приложения."}});
    view()->loadChatHistory();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    ASSERT_TRUE(harness->click("sendLogsButton"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return dialogOpen("sendLogsDialog"); }, PageHarness::kPatience));
    ASSERT_TRUE(harness->waitUntilStill());
    for (const double scale : {1.0, kSmallestScale, kLargestScale}) {
        SCOPED_TRACE(scale);
        harness->setScale(scale);
        ASSERT_TRUE(harness->waitUntilStill());
        EXPECT_EQ(buttonsOutside("sendLogsDialog", {"sendLogsYes", "sendLogsView", "sendLogsCancel"})
                      .join(", ")
                      .toStdString(),
                  "");
    }
    harness->setScale(1.0);
    // Its buttons name what they do, one of them leaves the question unanswered.
    QStringList buttons;
    for (const char* name : {"sendLogsView", "sendLogsCancel", "sendLogsYes"})
        buttons << (harness->find(name) ? harness->find(name)->property("text").toString() : QString("<none>"));
    EXPECT_EQ(buttons.join(" / "), QString::fromUtf8("Посмотреть / Отмена / Отправить"));
    readsInRussian();
    pictures("ru-chat-send-logs-dialog");
    ASSERT_TRUE(harness->click("sendLogsYes"));
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 2; }, 30s));
    EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), QString::fromUtf8("Журналы отправлены в поддержку"));
    waitUntilIdle();
    typeInEditor("Спасибо!");
    key(Qt::Key_Return);
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 3; }, 20s));
    readsInRussian();
    pictures("ru-chat");
    // A bubble is as wide as its text at every scale: a short message keeps its one line, no
    // word wrapped inside itself (the width once followed the font size of the first layout).
    for (const double scale : {kSmallestScale, kLargestScale}) {
        harness->setScale(scale);
        for (const char* name : {"chatRow_0", "chatRow_1"}) {
            QQuickItem* row = harness->find(name);
            ASSERT_NE(row, nullptr) << name;
            auto* text = row->findChild<QQuickItem*>("messageText");
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->property("lineCount").toInt(), 1) << name << " at the scale " << scale;
        }
    }
    harness->setScale(1.0);
    app.setLocale("en_US");
}

// A conversation that cannot be loaded (nothing cached) leaves no blank page: the greeting shows,
// and a note says that support cannot be reached, why in the user's words and what to do, in
// either language; the next history that arrives takes the note away.
TEST_F(ChatPageTest, SupportThatCannotBeReachedIsToldOverTheGreeting) {
    const auto note = [this] {
        QQuickItem* shown = harness->find("chatUnreachableNote");
        return shown ? shown->property("text").toString() : QString();
    };
    const QString unreachable = "Support cannot be reached right now.";
    sim.fault("support-history", "drop");
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !note().isEmpty(); }, 30s));
    EXPECT_EQ(note(), unreachable + " Cannot connect to the service. Check your internet connection and try again.");
    QQuickItem* greeting = harness->find("greetingLabel");
    ASSERT_NE(greeting, nullptr) << "the greeting shows over the empty page";
    EXPECT_EQ(greeting->property("text").toString().toStdString(), app.scriptedRepository->supportBackground);
    EXPECT_FALSE(dialogOpen("supportDialog")) << "no offer of support that cannot be reached";
    EXPECT_EQ(harness->find("chatBusyOverlay"), nullptr);
    pictures("chat-unreachable");

    // Opened again in Russian, with the service's Russian texts.
    emit app.gotoMainPage();
    ASSERT_TRUE(harness->waitForPage("HomeForm"));
    sim.reset();
    sim.fault("support-history", "500");
    app.scriptedRepository->useServiceTexts("ru");
    app.setLocale("ru_RU");
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return note().startsWith(QString::fromUtf8("Поддержка")); }, 30s));
    EXPECT_EQ(note(),
              QCoreApplication::translate("ChatView", "Support cannot be reached right now.") + " " +
                  QCoreApplication::translate("RequestFailure",
                                              "The service could not handle the request. Try again in a few minutes."));
    readsInRussian();
    pictures("ru-chat-unreachable");
    // The note follows a switch of the language while it shows.
    app.setLocale("en_US");
    ASSERT_TRUE(tkxtest::spinUntil([&] { return note().startsWith(unreachable); }, PageHarness::kPatience));
    EXPECT_EQ(note(), unreachable + " The service could not handle the request. Try again in a few minutes.");

    sim.reset();
    view()->loadChatHistory();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return harness->find("chatUnreachableNote") == nullptr; }, 30s));
    EXPECT_NE(harness->find("greetingLabel"), nullptr);
}

TEST_F(ChatPageTest, AnEndedSessionSignsOutAndKeepsWhatIsShown) {
    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    sim.fault("support-history", "logout", 1);
    view()->loadChatHistory();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return logouts == 1; }, 20s));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(harness->find("chatBusyOverlay"), nullptr);
}

#ifdef TKX_CHAT_PUSH_RECEIVER
// The whole road of a support push: the push simulator sends it to the real receiver `tkxfb`,
// which hands it over the push link to the bridge, whose support signal reloads the page.
TEST_F(ChatPageTest, ASupportPushThroughTheReceiverReloadsTheConversation) {
    pushsim::PushSimulator services(tkxtest::TestCa::instance().serverCertPath(),
                                    tkxtest::TestCa::instance().serverKeyPath());
    qputenv("TKXFB_PUSH_HTTPS_PORT", QByteArray::number(services.httpsPort()));
    qputenv("TKXFB_PUSH_MCS_PORT", QByteArray::number(services.mcs().port()));
    qputenv("TKXFB_PUSH_CA_BUNDLE", QByteArray::fromStdString(tkxtest::TestCa::instance().caBundlePath()));
    // The receiver's single-instance lock lives here, apart from other tests' receivers.
    const QString runtime = folder.qpath() + "/runtime";
    ::mkdir(runtime.toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

    PushBridgeLinks links;
    links.registerPush = [](const std::string&, const std::string&) { return rx::observable<>::just(true); };
    links.stopReceiver = [] { return rx::observable<>::just(true); };
    links.endsSession = [](const std::exception_ptr&) { return false; };
    links.sessionEnded = [](const std::exception_ptr&) {};
    links.receiverProgram = QString::fromStdString(tkxtest::appDir() + "/tkxfb");
    links.logFolder = folder.qpath() + "/receiver-logs";
    links.settingsPath = folder.qpath() + "/tkxfb.ini";
    links.watchdogMs = 2000;
    FirebaseImpl bridge(links, app.mainThread);
    const ChatServices before = app.chat;
    app.chat.onSupportMessage = [&bridge](QObject* receiver, std::function<void()> handler) {
        return QObject::connect(&bridge, &FirebaseImpl::handleSupportMessage, receiver,
                                [handler](QString, QString, int) { handler(); });
    };
    bridge.initialize(token());
    // The bridge's end of the push link runs on this thread's event loop.
    ASSERT_TRUE(tkxtest::spinUntil([&services] { return !services.mcs().logins().empty(); }, 30s));

    sim.control("support", {{"token", token()}, {"message", "Hello from support"}});
    openPage();
    ASSERT_TRUE(tkxtest::spinUntil([this] { return rows() == 1; }, 20s));
    sim.control("support", {{"token", token()}, {"message", "A second answer"}});
    services.push(R"({"data":{"event":"supportMessage","title":"Support","text":"A second answer","id":7}})");
    EXPECT_TRUE(tkxtest::spinUntil([this] { return rows() == 2; }, 30s));
    EXPECT_EQ(role(0, ChatModel::MessageRole).toString(), "A second answer");

    emit app.goBack();
    ASSERT_TRUE(
        tkxtest::spinUntil([this] { return harness->currentPageName() != "ChatPage"; }, PageHarness::kPatience));
    bridge.stop();
    app.chat = before;
}
#endif

}  // namespace
}  // namespace screenstest

#include "chat_page_test.moc"

#include "views/ChatView.h"

#include <QQmlEngine>
#include <QtDebug>

#include <stdexcept>

#include "data/ChatRepository.h"
#include "models/ChatModel.h"
#include "presenters/ChatPresenter.h"
#include "repository/ITKXRepository.h"
#include "settings/ISettingsRepository.h"

namespace {

// The account repository's two support texts, as the presenter asks for them.
class RepositorySupportTexts : public ISupportTexts {
 public:
    explicit RepositorySupportTexts(std::shared_ptr<ITKXRepository> repository) : repository(std::move(repository)) {}
    rx::observable<std::string> supportBackgroundText() override { return repository->supportBackgroundText(); }
    rx::observable<std::string> supportPopupText() override { return repository->supportPopupText(); }

 private:
    std::shared_ptr<ITKXRepository> repository;
};

}  // namespace

ChatView::ChatView(QObject* parent) : ScreensView(parent) {}

ChatView::ChatView(ScreensContext& context, QObject* parent) : ScreensView(parent) { useContext(context); }

void ChatView::attach(ScreensContext& app) {
    const ChatServices chat = app.chatServices();
    // The application object checked them as it built them; a context that has not stays empty.
    try {
        chat.require("the support page");
    } catch (const std::invalid_argument& e) {
        qCritical().noquote() << QStringLiteral("ChatView: %1; the page stays empty").arg(QString::fromUtf8(e.what()));
        return;
    }
    showLogs = chat.showLogsFolder;
    presenter = std::make_unique<ChatPresenter>(
        this, std::make_shared<ChatRepository>(app.webExecuter(), chat.logsFolder), app.settings(),
        std::make_shared<RepositorySupportTexts>(app.repository()), app.observeOnMainThread(), chat.rethrowLogout);
    chatModel = new ChatModel(chat.locale, this);
    onSupportMessage = chat.onSupportMessage;
    // The view is the context: the connections end with the page.
    app.onLocaleChanged(this, [this] {
        if (unreachable) showSupportUnreachable(*unreachable);
        tellNotSent(notSent);
        // The dates and the log uploads' rows read in the new language.
        chatModel->reload();
    });
}

ChatView::~ChatView() {
    // The presenter goes first: it hides the busy indicator and ends its requests.
    presenter.reset();
}

void ChatView::initialize() {
    if (!chatModel) return;
    published.publish(qmlEngine(this), "chatModel", chatModel);
    if (!presenter) return;
    presenter->init();
    // Only a page that shows its conversation follows the pushes. One made to be drawn (the
    // window's warm-up) would otherwise load on a push and open its question over whatever page
    // is shown, where no page of its own stands to close it.
    if (!supportPushes) supportPushes = onSupportMessage(this, [this] { loadChatHistory(); });
}

void ChatView::deinitialize() {
    disconnect(supportPushes);
    presenter.reset();
}

bool ChatView::sendMessageRequested(const QString& message) {
    const QString text = message.trimmed();
    if (text.isEmpty()) return true;
    if (!presenter || !presenter->sendMessage(text.toStdString())) return false;
    set_showGreetingMessage(false);
    tellNotSent(std::nullopt);
    return true;
}

void ChatView::sendLogsRequested() {
    if (presenter && presenter->sendLogFile()) tellNotSent(std::nullopt);
}

void ChatView::loadChatHistory() {
    if (presenter) presenter->requestChatHistory();
}

void ChatView::showLogsFolder() {
    if (showLogs) showLogs();
}

void ChatView::setMessages(std::vector<Message> messages) {
    unreachable.reset();
    set_unreachableText(QString());
    set_showGreetingMessage(messages.empty());
    if (messages.empty()) emit showSupportFaqDialog();
    chatModel->loadMessages(messages);
}

void ChatView::setBackgroundText(std::string text) { set_backgroundText(QString::fromStdString(text)); }

void ChatView::setPopupText(std::string text) { set_popupText(QString::fromStdString(text)); }

void ChatView::setPendingMessage(std::string text) { chatModel->setPendingMessage(QString::fromStdString(text)); }

QString ChatView::withUnsentMessage(const QString& unsent, const QString& typed) {
    return typed.isEmpty() ? unsent : unsent + QLatin1Char('\n') + typed;
}

void ChatView::restoreUnsentMessage(std::string text, RequestFailure failure, Unsent unsent) {
    emit unsentMessageRestored(withUnsentMessage(QString::fromStdString(text), draft()));
    tellNotSent(NotSent{false, std::move(failure), unsent});
}

void ChatView::showLogsNotSent(std::optional<RequestFailure> failure) {
    tellNotSent(NotSent{true, std::move(failure)});
}

void ChatView::tellNotSent(std::optional<NotSent> what) {
    notSent = std::move(what);
    if (!notSent) {
        set_notSentText(QString());
    } else if (!notSent->logs && notSent->unsent == Unsent::MaybeNotSent) {
        // The service may hold it: the note says how to see, not to send it again.
        set_notSentText(
            tr("Your message may have reached support: the connection was cut before the service answered. It is "
               "still in the message field. Open the support page again later and look for it in the conversation "
               "before you send it again."));
    } else if (!notSent->logs) {
        set_notSentText(tr("Your message was not sent and is still in the message field.") + QLatin1Char(' ') +
                        failureText(*notSent->failure));
    } else if (notSent->failure) {
        set_notSentText(tr("The logs were not sent.") + QLatin1Char(' ') + failureText(*notSent->failure));
    } else {
        set_notSentText(
            tr("The logs were not sent: they could not be packed on this computer. Check that the disk has free "
               "space and try again."));
    }
}

void ChatView::showSupportUnreachable(RequestFailure failure) {
    set_unreachableText(tr("Support cannot be reached right now.") + QLatin1Char(' ') + failureText(failure));
    unreachable = std::move(failure);
    if (chatModel && chatModel->rowCount() == 0) set_showGreetingMessage(true);
}

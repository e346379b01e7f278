// The support page's QML object (ChatView, id chatView): publishes the message list, shows the
// greeting over an empty conversation and the support dialog, hands the page's sends and log
// uploads to the presenter, and reloads the conversation on a support push message while the
// page has it loaded (from initialize to deinitialize: a page made only to be drawn, never
// initialized, asks nothing and opens no dialog, whatever arrives).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "RootContextProperties.h"
#include "ScreensView.h"
#include "presenters/IChatView.h"
#include "ui/ViewProperty.h"

class ChatModel;
class ChatPresenter;

class ChatView : public ScreensView, public IChatView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(bool, showGreetingMessage)
    TKX_VIEW_PROPERTY(QString, backgroundText)
    TKX_VIEW_PROPERTY(QString, popupText)
    // What the page's editor holds, kept up to date by the page.
    TKX_VIEW_PROPERTY(QString, draft)
    // Why the last message (it is back in the editor) or the logs could not be sent, in the
    // interface's language, until the next send; empty otherwise.
    TKX_VIEW_PROPERTY(QString, notSentText)
    // Why the conversation could not be loaded and what to do, until a history arrives; empty
    // while it loads.
    TKX_VIEW_PROPERTY(QString, unreachableText)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit ChatView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit ChatView(ScreensContext& context, QObject* parent = nullptr);
    ~ChatView() override;

    // Called by the page once it is complete: publishes "chatModel", loads the conversation and
    // from then on reloads it on each support push message.
    Q_INVOKABLE void initialize();
    // Called by the page as it goes: ends every request and the reloads; later calls do nothing.
    Q_INVOKABLE void deinitialize();
    // Sends the message trimmed; a blank one is not sent. False while the page cannot send
    // (a request runs, a message on its way among them): then the page keeps the text.
    Q_INVOKABLE bool sendMessageRequested(const QString& message);
    // Uploads the logs, unless an upload is on its way already (then nothing is sent).
    Q_INVOKABLE void sendLogsRequested();
    Q_INVOKABLE void loadChatHistory();
    Q_INVOKABLE void showLogsFolder();

    ChatModel* model() const { return chatModel; }

    void setMessages(std::vector<Message> messages) override;
    void showBusyIndicator() override { emit showBusyIndicator(QPrivateSignal()); }
    void hideBusyIndicator() override { emit hideBusyIndicator(QPrivateSignal()); }
    void setBackgroundText(std::string text) override;
    void setPopupText(std::string text) override;
    void setPendingMessage(std::string text) override;
    void restoreUnsentMessage(std::string text, RequestFailure failure, Unsent unsent) override;
    void showLogsNotSent(std::optional<RequestFailure> failure) override;
    // Why and what to do, in the interface's language (again after a switch); over an empty
    // conversation the greeting shows as well: the page is never left blank.
    void showSupportUnreachable(RequestFailure failure) override;

    // The editor's text once an unsent message comes back: the message, then on a line of its
    // own whatever was typed since.
    static QString withUnsentMessage(const QString& unsent, const QString& typed);

 signals:
    // The presenter's calls of the same names, as signals the page handles (the tag keeps
    // them apart from the calls; QML sees showBusyIndicator() and hideBusyIndicator()).
    void showBusyIndicator(QPrivateSignal);
    void hideBusyIndicator(QPrivateSignal);
    void showSupportFaqDialog();
    // A message could not be sent: `text` is what the page's editor shows now.
    void unsentMessageRestored(QString text);

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::unique_ptr<ChatPresenter> presenter;
    ChatModel* chatModel = nullptr;
    std::function<void()> showLogs;
    // Where the support push messages come from, and the connection to them while loaded.
    std::function<QMetaObject::Connection(QObject*, std::function<void()>)> onSupportMessage;
    QMetaObject::Connection supportPushes;
    RootContextProperties published;
    // Why the conversation could not be loaded, while it is told.
    std::optional<RequestFailure> unreachable;
    // What could not be sent and why, while it is told.
    struct NotSent {
        bool logs = false;
        std::optional<RequestFailure> failure;  // none: the logs could not be packed
        Unsent unsent = Unsent::NotSent;        // of a message
    };
    std::optional<NotSent> notSent;
    void tellNotSent(std::optional<NotSent> what);
};

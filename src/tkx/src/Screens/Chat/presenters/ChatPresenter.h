// The logic of the support page: starts each request of the chat repository on a worker
// thread of its own, shows the busy indicator while any runs, hands the results to the view on
// the GUI thread, reloads the history after every successful send, and turns errors into log
// warnings (a history that cannot be loaded also told on the page in the user's words) or, for
// an ended session, into the forced sign-out.
// A message goes out only while the page is not busy, so one at a time, and shows as on its way
// until what became of it is known. A send cut without an answer may have reached the service:
// the conversation is read again, and the message counts as sent only when it holds a message of
// the user's with the same text numbered above everything read before the send went out (the
// conversation is read first when that is not known); otherwise its text goes back to the editor.
// Every operation is called on the GUI thread and returns at once.
#pragma once

#include "ChatServices.h"
#include "RequestFailure.h"
#include "data/IChatRepository.h"
#include "presenters/ISupportTexts.h"
#include "rx/rx.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IChatView;
class ISettingsRepository;

class ChatPresenter {
 public:
    // `view` is not owned and outlives the presenter; `mainThread` delivers on the GUI thread.
    ChatPresenter(IChatView* view, std::shared_ptr<IChatRepository> chatRepository,
                  std::shared_ptr<ISettingsRepository> settings, std::shared_ptr<ISupportTexts> repository,
                  rx::coordination mainThread, ChatErrorFunnel rethrowLogout);
    // Hides the busy indicator and ends every request: no result reaches the view afterwards.
    ~ChatPresenter();
    ChatPresenter(const ChatPresenter&) = delete;
    ChatPresenter& operator=(const ChatPresenter&) = delete;

    // The two support texts, then the first history.
    void init();
    void requestChatHistory();
    // `text` is already trimmed by the view. False, and nothing sent, while a request of the page
    // runs (a message on its way among them): the text stays with the caller. On failure the view
    // gets the text back.
    bool sendMessage(const std::string& text);
    // Zips and uploads the log files. False, and nothing sent, while an upload is on its way.
    bool sendLogFile();

 private:
    // A conversation the request delivered: the service's, or the one saved before an error.
    using Delivered = std::function<void(const std::vector<Message>&)>;
    // A failed read or send: why, or none when the session is over (the sign-out has it).
    using Failed = std::function<void(std::optional<RequestFailure>)>;

    IChatView* view;
    std::shared_ptr<IChatRepository> chatRepository;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<ISupportTexts> repository;
    rx::coordination mainThread;
    ChatErrorFunnel rethrowLogout;
    rx::composite_subscription subscriptions;
    // The state below is the GUI thread's only.
    // Requests running that show the busy indicator.
    int busy = 0;
    // A log upload is on its way.
    bool uploading = false;
    // Requests running that may add to the conversation (a message's send, a log upload), and
    // a count that moves whenever one begins or ends.
    int posting = 0;
    std::uint64_t postingMoves = 0;
    // The highest id of a conversation the service gave while none of those ran or began: every
    // message of the user's it holds is numbered at most this. None when not known (nothing
    // read since the last of them ended).
    std::optional<std::int32_t> newestId;

    void beginBusy();
    void endBusy();
    void beginPosting();
    void endPosting();
    // Reads the conversation under the busy indicator: `shown` gets each one delivered (none: not
    // shown), `read` the service's once the request completes, `failed` why it did not.
    void readConversation(Delivered shown, Delivered read, Failed failed);
    // Reads and shows the conversation; `afterSend`: the message on its way shows in it now, or
    // is no longer told as on its way.
    void loadConversation(bool afterSend);
    // Sends `text`; `newestBefore`: the newest id of the conversation read before.
    void post(const std::string& text, std::int32_t newestBefore);
    // After a send of `text` cut without an answer: shows it as sent when the conversation holds
    // it, else gives it back to the editor.
    void findCutMessage(const std::string& text, std::int32_t newestBefore, RequestFailure failure);
};

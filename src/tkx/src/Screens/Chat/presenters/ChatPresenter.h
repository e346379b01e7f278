// The logic of the support page: starts each request of the chat repository on a worker
// thread of its own, shows the busy indicator around it, hands the results to the view on
// the GUI thread, reloads the history after every successful send, and turns errors into
// log warnings (a history that cannot be loaded also told on the page in the user's words)
// or, for an ended session, into the forced sign-out. A message whose send was cut without an
// answer may have reached the service: the history is read first, and the message is given
// back as unsent only when the history does not hold it. Every operation is called on the GUI
// thread and returns at once.
#pragma once

#include "ChatServices.h"
#include "RequestFailure.h"
#include "data/IChatRepository.h"
#include "models/SentMessage.h"
#include "presenters/ISupportTexts.h"
#include "rx/rx.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
    // `text` is already trimmed by the view. On failure the view gets the text back.
    void sendMessage(const std::string& text);
    // Zips and uploads the log files.
    void sendLogFile();

 private:
    IChatView* view;
    std::shared_ptr<IChatRepository> chatRepository;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<ISupportTexts> repository;
    rx::coordination mainThread;
    ChatErrorFunnel rethrowLogout;
    rx::composite_subscription subscriptions;
    // The highest id of the last conversation read from the service (not the cache's); none
    // until one has been read. GUI thread only.
    std::optional<std::int32_t> newestId;

    // The history, as requestChatHistory shows it, after a send cut without an answer: the
    // message `text` shows as sent when the history holds it, else it goes back as unsent.
    void findCutMessage(const std::string& text, SendMark mark, RequestFailure failure);
};

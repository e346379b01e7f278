#include "presenters/ChatPresenter.h"
#include "common/dropped_error.h"

#include "data/LogsNotPacked.h"
#include "presenters/IChatView.h"
#include "settings/ISettingsRepository.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>

namespace {

// Each request runs on a new thread of its own: the repository blocks while it talks to
// the web API, zips or touches the cache.
rx::coordination worker() { return rx::serialize_new_thread(); }

}  // namespace

ChatPresenter::ChatPresenter(IChatView* view, std::shared_ptr<IChatRepository> chatRepository,
                             std::shared_ptr<ISettingsRepository> settings, std::shared_ptr<ISupportTexts> repository,
                             rx::coordination mainThread, ChatErrorFunnel rethrowLogout)
    : view(view),
      chatRepository(std::move(chatRepository)),
      settings(std::move(settings)),
      repository(std::move(repository)),
      mainThread(std::move(mainThread)),
      rethrowLogout(std::move(rethrowLogout)) {
    if (!this->rethrowLogout) throw std::invalid_argument("the chat presenter needs the sign-out funnel");
}

ChatPresenter::~ChatPresenter() {
    view->hideBusyIndicator();
    subscriptions.unsubscribe();
}

void ChatPresenter::init() {
    IChatView* v = view;
    subscriptions.add(repository->supportBackgroundText().subscribe(
        [v](const std::string& text) { v->setBackgroundText(text); }, dropError("ChatPresenter: the background text")));
    subscriptions.add(repository->supportPopupText().subscribe([v](const std::string& text) { v->setPopupText(text); },
                                                               dropError("ChatPresenter: the popup text")));
    requestChatHistory();
}

void ChatPresenter::requestChatHistory() {
    view->showBusyIndicator();
    IChatView* v = view;
    // The newest id of the conversation delivered: the service's once the request completes (the
    // cache's conversation is followed by an error instead).
    auto delivered = std::make_shared<std::optional<std::int32_t>>();
    subscriptions.add(chatRepository->chatHistory(settings->token(), 0)
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe(
                              [v, delivered](const std::vector<Message>& messages) {
                                  v->hideBusyIndicator();
                                  v->setMessages(messages);
                                  *delivered = newestIdOf(messages);
                              },
                              [v, rethrow = rethrowLogout](rx::error_ptr error) {
                                  v->hideBusyIndicator();
                                  rethrow(error, [v, error](std::exception& e) {
                                      spdlog::warn("ChatPresenter::requestChatHistory(int id) error: {}", e.what());
                                      v->showSupportUnreachable(classifyFailure(error));
                                  });
                              },
                              [this, delivered] {
                                  if (*delivered) newestId = *delivered;
                              }));
}

void ChatPresenter::sendMessage(const std::string& text) {
    view->showBusyIndicator();
    const SendMark mark{
        newestId,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
    IChatView* v = view;
    subscriptions.add(chatRepository->sendMessage(settings->token(), text)
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe(
                              [this, v](const std::string&) {
                                  v->hideBusyIndicator();
                                  requestChatHistory();
                              },
                              [this, v, text, mark, rethrow = rethrowLogout](rx::error_ptr error) {
                                  v->hideBusyIndicator();
                                  // An ended session signs out, as for every request. An answer
                                  // (an error status, a refusal) says the message was not taken:
                                  // the text goes back to the writer with the reason. No answer at
                                  // all (the connection cut, the time running out) says nothing:
                                  // the service may have taken it before the cut.
                                  rethrow(error, [this, v, text, mark, error](std::exception&) {
                                      RequestFailure failure = classifyFailure(error);
                                      if (failure.kind == RequestFailure::Kind::NoConnection) {
                                          spdlog::warn(
                                              "ChatPresenter::sendMessage() error: {}; reading the history to "
                                              "learn whether the message arrived",
                                              failure.detail);
                                          findCutMessage(text, mark, std::move(failure));
                                          return;
                                      }
                                      spdlog::warn("ChatPresenter::sendMessage() error: {}", failure.detail);
                                      v->restoreUnsentMessage(text, std::move(failure), IChatView::Unsent::NotSent);
                                  });
                              }));
}

void ChatPresenter::findCutMessage(const std::string& text, SendMark mark, RequestFailure failure) {
    view->showBusyIndicator();
    IChatView* v = view;
    // The last conversation delivered: the service's once the request completes; a conversation
    // followed by an error is the cache's, from before the send, and proves nothing.
    auto delivered = std::make_shared<std::optional<std::vector<Message>>>();
    subscriptions.add(
        chatRepository->chatHistory(settings->token(), 0)
            .subscribe_on(worker())
            .observe_on(mainThread)
            .subscribe([delivered](const std::vector<Message>& messages) { *delivered = messages; },
                       [v, text, failure, rethrow = rethrowLogout](rx::error_ptr error) {
                           v->hideBusyIndicator();
                           rethrow(error, [v, text, failure, error](std::exception&) {
                               spdlog::warn(
                                   "ChatPresenter: whether the message whose send was cut arrived is not known, "
                                   "the history could not be read: {}",
                                   classifyFailure(error).detail);
                               v->restoreUnsentMessage(text, failure, IChatView::Unsent::MaybeNotSent);
                           });
                       },
                       [this, v, delivered, text, mark, failure] {
                           v->hideBusyIndicator();
                           const std::vector<Message> messages = delivered->value_or(std::vector<Message>());
                           newestId = newestIdOf(messages);
                           if (holdsSentMessage(messages, text, mark)) {
                               spdlog::info("ChatPresenter: the message whose send was cut reached the service");
                               v->setMessages(messages);
                               return;
                           }
                           // An empty conversation is not shown again: it would offer the FAQ
                           // over the note.
                           if (!messages.empty()) v->setMessages(messages);
                           spdlog::warn("ChatPresenter: the message whose send was cut did not reach the service");
                           v->restoreUnsentMessage(text, failure, IChatView::Unsent::NotSent);
                       }));
}

void ChatPresenter::sendLogFile() {
    view->showBusyIndicator();
    IChatView* v = view;
    subscriptions.add(chatRepository->sendLogFiles(settings->token())
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe([this](const std::string&) { requestChatHistory(); },
                                     [v, rethrow = rethrowLogout](rx::error_ptr error) {
                                         v->hideBusyIndicator();
                                         rethrow(error, [v, error](std::exception& e) {
                                             if (dynamic_cast<const LogsNotPacked*>(&e)) {
                                                 spdlog::warn("ChatPresenter::sendLogFile() error: {}", e.what());
                                                 v->showLogsNotSent(std::nullopt);
                                                 return;
                                             }
                                             RequestFailure failure = classifyFailure(error);
                                             spdlog::warn("ChatPresenter::sendLogFile() error: {}", failure.detail);
                                             v->showLogsNotSent(std::move(failure));
                                         });
                                     }));
}

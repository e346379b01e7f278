#include "presenters/ChatPresenter.h"
#include "common/dropped_error.h"

#include "data/LogsNotPacked.h"
#include "presenters/IChatView.h"
#include "settings/ISettingsRepository.h"

#include <spdlog/spdlog.h>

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
    subscriptions.add(chatRepository->chatHistory(settings->token(), 0)
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe(
                              [v](const std::vector<Message>& messages) {
                                  v->hideBusyIndicator();
                                  v->setMessages(messages);
                              },
                              [v, rethrow = rethrowLogout](rx::error_ptr error) {
                                  v->hideBusyIndicator();
                                  rethrow(error, [v, error](std::exception& e) {
                                      spdlog::warn("ChatPresenter::requestChatHistory(int id) error: {}", e.what());
                                      v->showSupportUnreachable(classifyFailure(error));
                                  });
                              }));
}

void ChatPresenter::sendMessage(const std::string& text) {
    view->showBusyIndicator();
    IChatView* v = view;
    subscriptions.add(chatRepository->sendMessage(settings->token(), text)
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe(
                              [this, v](const std::string&) {
                                  v->hideBusyIndicator();
                                  requestChatHistory();
                              },
                              [v, text, rethrow = rethrowLogout](rx::error_ptr error) {
                                  v->hideBusyIndicator();
                                  // An ended session signs out, as for every request; else the
                                  // text goes back to the writer with the reason.
                                  rethrow(error, [v, text, error](std::exception&) {
                                      RequestFailure failure = classifyFailure(error);
                                      spdlog::warn("ChatPresenter::sendMessage() error: {}", failure.detail);
                                      v->restoreUnsentMessage(text, std::move(failure));
                                  });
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

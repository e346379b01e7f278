#include "presenters/ChatPresenter.h"
#include "common/dropped_error.h"

#include "data/LogsNotPacked.h"
#include "models/SentMessage.h"
#include "presenters/IChatView.h"
#include "repository/LogoutException.h"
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

void ChatPresenter::beginBusy() {
    if (busy++ == 0) view->showBusyIndicator();
}

void ChatPresenter::endBusy() {
    if (--busy == 0) view->hideBusyIndicator();
}

void ChatPresenter::beginPosting() {
    ++posting;
    ++postingMoves;
}

void ChatPresenter::endPosting() {
    --posting;
    ++postingMoves;
    // What ended may have added a message (also when it failed: a service may store before it
    // fails); its number is not known until the conversation is read again.
    newestId.reset();
}

void ChatPresenter::init() {
    IChatView* v = view;
    subscriptions.add(repository->supportBackgroundText().subscribe(
        [v](const std::string& text) { v->setBackgroundText(text); }, dropError("ChatPresenter: the background text")));
    subscriptions.add(repository->supportPopupText().subscribe([v](const std::string& text) { v->setPopupText(text); },
                                                               dropError("ChatPresenter: the popup text")));
    requestChatHistory();
}

void ChatPresenter::readConversation(Delivered shown, Delivered read, Failed failed) {
    beginBusy();
    // Whether the conversation this read gives can tell what comes after it: read while nothing
    // that may add to it ran, began or ended.
    const bool settled = posting == 0;
    const std::uint64_t moves = postingMoves;
    auto delivered = std::make_shared<std::vector<Message>>();
    subscriptions.add(chatRepository->chatHistory(settings->token(), 0)
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe(
                              [delivered, shown](const std::vector<Message>& messages) {
                                  *delivered = messages;
                                  if (shown) shown(messages);
                              },
                              [this, failed](rx::error_ptr error) {
                                  endBusy();
                                  if (isLogout(error)) {
                                      rethrowLogout(error, {});
                                      failed(std::nullopt);
                                      return;
                                  }
                                  failed(classifyFailure(error));
                              },
                              [this, delivered, read, settled, moves] {
                                  if (settled && moves == postingMoves) newestId = newestIdOf(*delivered);
                                  read(*delivered);
                                  endBusy();
                              }));
}

void ChatPresenter::requestChatHistory() { loadConversation(false); }

void ChatPresenter::loadConversation(bool afterSend) {
    IChatView* v = view;
    readConversation(
        [v, afterSend](const std::vector<Message>& messages) {
            if (afterSend) v->setPendingMessage({});
            v->setMessages(messages);
        },
        [](const std::vector<Message>&) {},
        [v, afterSend](std::optional<RequestFailure> failure) {
            if (afterSend) v->setPendingMessage({});
            if (!failure) return;
            spdlog::warn("ChatPresenter::requestChatHistory(int id) error: {}", failure->detail);
            v->showSupportUnreachable(std::move(*failure));
        });
}

bool ChatPresenter::sendMessage(const std::string& text) {
    // Nothing goes out while the page is busy: not a second message while one is on its way
    // (which it could not be told apart from), nor one under the indicator the mouse cannot pass.
    if (busy > 0) return false;
    beginPosting();
    view->setPendingMessage(text);
    if (newestId) {
        post(text, *newestId);
        return true;
    }
    // Nothing read since the last request that may have added to the conversation: it is read
    // first, so that a message stored after this send began is known by its number.
    readConversation(
        nullptr,
        [this, text](const std::vector<Message>& messages) {
            // An empty conversation is not shown again: it would offer the FAQ over the send.
            if (!messages.empty()) view->setMessages(messages);
            post(text, newestIdOf(messages));
        },
        [this, text](std::optional<RequestFailure> failure) {
            endPosting();
            view->setPendingMessage({});
            if (!failure) return;
            spdlog::warn("ChatPresenter::sendMessage(): the conversation could not be read first, nothing sent: {}",
                         failure->detail);
            view->restoreUnsentMessage(text, std::move(*failure), IChatView::Unsent::NotSent);
        });
    return true;
}

void ChatPresenter::post(const std::string& text, std::int32_t newestBefore) {
    beginBusy();
    subscriptions.add(
        chatRepository->sendMessage(settings->token(), text)
            .subscribe_on(worker())
            .observe_on(mainThread)
            .subscribe([](const std::string&) {},
                       [this, text, newestBefore](rx::error_ptr error) {
                           endPosting();
                           // An ended session signs out, as for every request. An answer (an error
                           // status, a refusal) says the message was not taken: the text goes back to
                           // the writer with the reason. No answer at all (the connection cut, the time
                           // running out) says nothing: the service may have taken it before the cut.
                           if (isLogout(error)) {
                               view->setPendingMessage({});
                               endBusy();
                               rethrowLogout(error, {});
                               return;
                           }
                           RequestFailure failure = classifyFailure(error);
                           if (failure.kind == RequestFailure::Kind::NoConnection) {
                               spdlog::warn(
                                   "ChatPresenter::sendMessage() error: {}; reading the history to learn whether the "
                                   "message arrived",
                                   failure.detail);
                               findCutMessage(text, newestBefore, std::move(failure));
                               endBusy();
                               return;
                           }
                           spdlog::warn("ChatPresenter::sendMessage() error: {}", failure.detail);
                           view->setPendingMessage({});
                           endBusy();
                           view->restoreUnsentMessage(text, std::move(failure), IChatView::Unsent::NotSent);
                       },
                       [this] {
                           endPosting();
                           loadConversation(true);
                           endBusy();
                       }));
}

void ChatPresenter::findCutMessage(const std::string& text, std::int32_t newestBefore, RequestFailure failure) {
    IChatView* v = view;
    // Only the service's conversation tells: the one saved before the send proves nothing.
    readConversation(
        nullptr,
        [v, text, newestBefore, failure](const std::vector<Message>& messages) {
            v->setPendingMessage({});
            if (holdsSentMessage(messages, text, newestBefore)) {
                spdlog::info("ChatPresenter: the message whose send was cut reached the service");
                v->setMessages(messages);
                return;
            }
            // An empty conversation is not shown again: it would offer the FAQ over the note.
            if (!messages.empty()) v->setMessages(messages);
            spdlog::warn("ChatPresenter: the message whose send was cut did not reach the service");
            v->restoreUnsentMessage(text, failure, IChatView::Unsent::NotSent);
        },
        [v, text, failure](std::optional<RequestFailure> readFailure) {
            v->setPendingMessage({});
            if (!readFailure) return;
            spdlog::warn(
                "ChatPresenter: whether the message whose send was cut arrived is not known, the history could not "
                "be read: {}",
                readFailure->detail);
            v->restoreUnsentMessage(text, failure, IChatView::Unsent::MaybeNotSent);
        });
}

bool ChatPresenter::sendLogFile() {
    // One upload at a time: the page's header, and so the question, stays usable meanwhile.
    if (uploading) return false;
    uploading = true;
    beginPosting();
    beginBusy();
    IChatView* v = view;
    subscriptions.add(chatRepository->sendLogFiles(settings->token())
                          .subscribe_on(worker())
                          .observe_on(mainThread)
                          .subscribe([](const std::string&) {},
                                     [this, v](rx::error_ptr error) {
                                         uploading = false;
                                         endPosting();
                                         endBusy();
                                         if (isLogout(error)) {
                                             rethrowLogout(error, {});
                                             return;
                                         }
                                         try {
                                             std::rethrow_exception(error);
                                         } catch (const LogsNotPacked& e) {
                                             spdlog::warn("ChatPresenter::sendLogFile() error: {}", e.what());
                                             v->showLogsNotSent(std::nullopt);
                                             return;
                                         } catch (...) {
                                         }
                                         RequestFailure failure = classifyFailure(error);
                                         spdlog::warn("ChatPresenter::sendLogFile() error: {}", failure.detail);
                                         v->showLogsNotSent(std::move(failure));
                                     },
                                     [this] {
                                         uploading = false;
                                         endPosting();
                                         loadConversation(false);
                                         endBusy();
                                     }));
    return true;
}

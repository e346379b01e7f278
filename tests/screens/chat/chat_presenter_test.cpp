// The chat presenter over the real chat repository and web transport: what its view sees,
// in which order and on which thread, for each request and each failure, and that nothing
// reaches the view once the presenter is gone.
#include "ChatTestSupport.h"
#include "data/ChatRepository.h"
#include "presenters/ChatPresenter.h"
#include "presenters/IChatView.h"

#include <mutex>
#include <thread>

namespace {

using namespace chattest;

const std::string kHistory = R"({"history": [{"from":"support","id":2,"message":"Hello","time":1700000100},)"
                             R"({"from":"user","id":1,"message":"Hi","time":1700000000}]})";

// Records every call as a word, and whether any came off the thread that made it.
class RecordingView : public IChatView {
 public:
    void setMessages(std::vector<Message> messages) override { add("messages:" + std::to_string(messages.size())); }
    void showBusyIndicator() override { add("show"); }
    void hideBusyIndicator() override { add("hide"); }
    void setBackgroundText(std::string text) override { add("background:" + text); }
    void setPopupText(std::string text) override { add("popup:" + text); }
    void setPendingMessage(std::string text) override { add("pending:" + text); }
    void restoreUnsentMessage(std::string text, RequestFailure failure, Unsent unsent) override {
        add(std::string(unsent == Unsent::MaybeNotSent ? "maybe " : "") + "unsent:" + text + ":" +
            failureText(failure).toStdString());
    }
    void showLogsNotSent(std::optional<RequestFailure> failure) override {
        add("logs not sent:" + (failure ? failureText(*failure).toStdString() : std::string("not packed")));
    }
    void showSupportUnreachable(RequestFailure failure) override {
        add("unreachable:" + failureText(failure).toStdString());
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool offThread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return offThread_;
    }

 private:
    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() != owner_) offThread_ = true;
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool offThread_ = false;
    const std::thread::id owner_ = std::this_thread::get_id();
};

class FixedTexts : public ISupportTexts {
 public:
    rx::observable<std::string> supportBackgroundText() override { return rx::observable<>::just(std::string("bg")); }
    rx::observable<std::string> supportPopupText() override {
        return rx::observable<>::error<std::string>(std::make_exception_ptr(std::runtime_error("no text")));
    }
};

// The real repository, noting the thread on which each request is subscribed.
class ThreadNotingRepository : public IChatRepository {
 public:
    explicit ThreadNotingRepository(std::shared_ptr<IChatRepository> inner)
        : inner_(std::move(inner)), state_(std::make_shared<State>()) {}
    rx::observable<std::vector<Message>> chatHistory(const std::string& token, int id) override {
        return noted(inner_->chatHistory(token, id));
    }
    rx::observable<std::string> sendMessage(const std::string& token, const std::string& message) override {
        return noted(inner_->sendMessage(token, message));
    }
    rx::observable<std::string> sendLogFile(const std::string& token) override {
        return noted(inner_->sendLogFile(token));
    }
    rx::observable<std::string> sendLogFiles(const std::string& token) override {
        return noted(inner_->sendLogFiles(token));
    }
    bool anyOn(std::thread::id thread) const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return std::find(state_->threads.begin(), state_->threads.end(), thread) != state_->threads.end();
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->threads.size();
    }

 private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    template <class T>
    rx::observable<T> noted(rx::observable<T> o) {
        auto state = state_;
        return rx::observable<>::defer([state, o] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->threads.push_back(std::this_thread::get_id());
            return o;
        });
    }
    std::shared_ptr<IChatRepository> inner_;
    std::shared_ptr<State> state_;
};

class ChatPresenterTest : public ChatFixture {
 protected:
    void SetUp() override {
        ChatFixture::SetUp();
        FlatIniCache().clearAll();
        settings->setToken("presenter-token");
        repo = std::make_shared<ThreadNotingRepository>(std::make_shared<ChatRepository>(executer, logsFolderOfTest()));
        presenter = std::make_unique<ChatPresenter>(&view, repo, settings, std::make_shared<FixedTexts>(),
                                                    loop->observe_on_run_loop(), rethrowLogout);
    }
    void TearDown() override {
        presenter.reset();
        ChatFixture::TearDown();
        EXPECT_FALSE(view.offThread());
        EXPECT_FALSE(repo->anyOn(std::this_thread::get_id()));
    }

    // Waits until the view has seen `n` events.
    std::vector<std::string> eventsAfter(std::size_t n) {
        spinUntil([&] { return view.events().size() >= n; }, 20s);
        return view.events();
    }

    // Lets every request still running end, then everything it may have queued for this
    // thread run, so that a missing event is known to be missing.
    void drain() {
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(10));
        bool marker = false;
        rx::observable<>::just(1).observe_on(loop->observe_on_run_loop()).subscribe([&](int) { marker = true; });
        ASSERT_TRUE(spinUntil([&] { return marker; }, 10s));
    }

    RecordingView view;
    std::shared_ptr<ThreadNotingRepository> repo;
    std::unique_ptr<ChatPresenter> presenter;
};

using Events = std::vector<std::string>;

TEST_F(ChatPresenterTest, InitShowsTheTextsThenTheHistory) {
    server.reply("POST", "/support-history", {200, {}, kHistory});
    presenter->init();
    EXPECT_EQ(eventsAfter(4), (Events{"background:bg", "show", "messages:2", "hide"}));
    EXPECT_EQ(bodyOf(server.requests().at(0))["token"], "presenter-token");
    EXPECT_EQ(bodyOf(server.requests().at(0))["id"], "0");

    server.reply("POST", "/support-history", {200, {}, "{}"});
    presenter->requestChatHistory();
    EXPECT_EQ(eventsAfter(7), (Events{"background:bg", "show", "messages:2", "hide", "show", "messages:0", "hide"}));
}

// A message shows as on its way from the send until the conversation after it shows it, under one
// busy indicator. With nothing read yet the conversation is read first (where a message stored
// after the send began would stand); read since the last send, it is not read again.
TEST_F(ChatPresenterTest, SuccessfulSendsReloadTheHistory) {
    server.reply("POST", "/support-history", {200, {}, kHistory});
    server.reply("POST", "/support-message", {200, {}, "anything"});
    server.reply("POST", "/support-file", {200, {}, "anything"});
    EXPECT_TRUE(presenter->sendMessage("hello"));
    const Events sent{"pending:hello", "show", "messages:2", "pending:", "messages:2", "hide"};
    EXPECT_EQ(eventsAfter(6), sent);
    const auto paths = [this] {
        std::vector<std::string> found;
        for (const auto& r : server.requests()) found.push_back(r.path);
        return found;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{"/support-history", "/support-message", "/support-history"}));
    EXPECT_EQ(bodyOf(server.requests().at(1))["message"], "hello");

    EXPECT_TRUE(presenter->sendMessage("again"));
    Events both = sent;
    for (const char* e : {"pending:again", "show", "pending:", "messages:2", "hide"}) both.push_back(e);
    EXPECT_EQ(eventsAfter(11), both);
    EXPECT_EQ(paths().size(), 5u) << "read after the last send: sent at once";

    EXPECT_TRUE(presenter->sendLogFile());
    for (const char* e : {"show", "messages:2", "hide"}) both.push_back(e);
    EXPECT_EQ(eventsAfter(14), both);
    EXPECT_EQ(server.requests().at(5).header("X-TKX-Token"), "presenter-token");
}

// Nothing goes out while the page is busy: a message while one is on its way, or while the
// conversation loads; a log upload while one is on its way (a message meanwhile is not one).
TEST_F(ChatPresenterTest, OneSendAtATime) {
    tkxtest::ScriptedReply held{200, {}, "anything"};
    held.hang = true;
    server.reply("POST", "/support-history", {200, {}, kHistory});
    server.reply("POST", "/support-message", held);
    server.reply("POST", "/support-file", held);
    presenter->requestChatHistory();
    EXPECT_FALSE(presenter->sendMessage("while it loads"));
    ASSERT_EQ(eventsAfter(3).size(), 3u);

    EXPECT_TRUE(presenter->sendMessage("first"));
    ASSERT_TRUE(server.waitForRequests(2, 20s));
    EXPECT_FALSE(presenter->sendMessage("second"));
    EXPECT_FALSE(presenter->sendMessage("first"));
    EXPECT_TRUE(presenter->sendLogFile());
    ASSERT_TRUE(server.waitForRequests(3, 20s));
    EXPECT_FALSE(presenter->sendLogFile());
    EXPECT_EQ(view.events(), (Events{"show", "messages:2", "hide", "pending:first", "show"}));
    presenter.reset();
    server.stop();  // the held replies end now
    EXPECT_EQ(server.requestCount(), 3u);
}

// A failed send is told with its reason in the user's words (the text given back), a failed log
// upload too; nothing is reloaded.
TEST_F(ChatPresenterTest, FailedSendsAreToldWithTheirReasonAndReloadNothing) {
    const std::string serviceFailed = "The service could not handle the request. Try again in a few minutes.";
    const std::string cannotConnect = "Cannot connect to the service. Check your internet connection and try again.";
    // The conversation cannot be read before the send: nothing is sent, and the text comes back.
    tkxtest::ScriptedReply cut{200, {}, kHistory};
    cut.cutAfter = 10;
    server.reply("POST", "/support-history", cut);
    presenter->sendMessage("unread words");
    Events seen{"pending:unread words", "show", "hide", "pending:", "unsent:unread words:" + cannotConnect};
    EXPECT_EQ(eventsAfter(seen.size()), seen);
    EXPECT_EQ(server.requestCount(), 1u);

    server.reply("POST", "/support-history", {200, {}, kHistory});
    server.reply("POST", "/support-message", {500, {}, "down"});
    server.reply("POST", "/support-file", {503, {}, "down"});
    presenter->sendMessage("lost words");
    for (const char* e : {"pending:lost words", "show", "messages:2", "pending:", "hide"}) seen.push_back(e);
    seen.push_back("unsent:lost words:" + serviceFailed);
    EXPECT_EQ(eventsAfter(seen.size()), seen);
    EXPECT_TRUE(logContains("ChatPresenter::sendMessage() error: HTTP 500"));

    presenter->sendLogFile();
    for (const std::string& e : {std::string("show"), std::string("hide"), "logs not sent:" + serviceFailed})
        seen.push_back(e);
    EXPECT_EQ(eventsAfter(seen.size()), seen);
    EXPECT_TRUE(logContains("ChatPresenter::sendLogFile() error: HTTP 503"));
    drain();
    EXPECT_EQ(view.events(), seen);
    EXPECT_EQ(server.requestCount(), 4u);

    // A send that hears the session is over signs out, as every request does, and tells nothing.
    EXPECT_EQ(logouts, 0);
    server.reply("POST", "/support-message", {200, {}, R"({"error": true, "logged": false})"});
    server.reply("POST", "/support-file", {200, {}, R"({"error": true, "logged": false})"});
    presenter->sendMessage("late words");
    EXPECT_TRUE(spinUntil([&] { return logouts == 1; }, 20s));
    presenter->sendLogFile();
    EXPECT_TRUE(spinUntil([&] { return logouts == 2; }, 20s));
    drain();
    for (const char* e : {"pending:late words", "show", "messages:2", "pending:", "hide", "show", "hide"})
        seen.push_back(e);
    EXPECT_EQ(view.events(), seen);
}

// Logs that cannot be packed here (no data folder can be made) are not the service's failure:
// the view hears it apart, and nothing is sent.
TEST_F(ChatPresenterTest, LogsThatCannotBePackedAreToldApartFromAFailedRequest) {
    // A file where the data folder was, for this test only: the folder comes back however it ends.
    struct DataFolderBlocked {
        const QString data = dataFolder();
        const bool aside = QDir().rename(data, data + ".aside");
        ~DataFolderBlocked() {
            QFile::remove(data);
            if (aside) QDir().rename(data + ".aside", data);
        }
    } blocked;
    ASSERT_TRUE(blocked.aside);
    {
        QFile blocker(blocked.data);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    presenter->sendLogFile();
    EXPECT_EQ(eventsAfter(3), (Events{"show", "hide", "logs not sent:not packed"}));
    EXPECT_TRUE(logContains("ChatPresenter::sendLogFile() error: sendLogFiles: cannot make the data folder"));
    EXPECT_EQ(server.requestCount(), 0u);
}

// A history that cannot be loaded (nothing cached) is told to the view in the user's words, by
// its kind, and logged with its detail; an ended session signs out instead.
TEST_F(ChatPresenterTest, HistoryErrorsAreToldAndLoggedAndAnEndedSessionSignsOut) {
    tkxtest::ScriptedReply cut{200, {}, kHistory};
    cut.cutAfter = 10;
    const struct {
        const char* name;
        tkxtest::ScriptedReply reply;
        std::string told;
        const char* logged;
    } cases[] = {
        {"status 500",
         {500, {}, "down"},
         "The service could not handle the request. Try again in a few minutes.",
         "HTTP 500"},
        {"dropped connection", cut, "Cannot connect to the service. Check your internet connection and try again.",
         "Network error for URL: "},
        {"no JSON",
         {200, {}, "<html>"},
         "The service's reply could not be read. Try again later or update the program.",
         "JSON parse error: "},
        {"refused",
         {200, {}, R"({"error": true, "message": "Support is closed today"})"},
         "Support is closed today",
         "parseMessages got the error message = Support is closed today"},
        // An error reply without a text of its own is the service failing, not a reply that
        // could not be read.
        {"refused without a reason",
         {200, {}, R"({"error": true})"},
         "The service could not handle the request. Try again in a few minutes.",
         "parseMessages got the error message = "},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        server.reply("POST", "/support-history", c.reply);
        presenter->requestChatHistory();
        seen += 3;
        const Events events = eventsAfter(seen);
        ASSERT_EQ(events.size(), seen);
        EXPECT_EQ(Events(events.end() - 3, events.end()), (Events{"show", "hide", "unreachable:" + c.told}));
        EXPECT_TRUE(logContains(std::string("ChatPresenter::requestChatHistory(int id) error: ") + c.logged));
    }
    EXPECT_EQ(logouts, 0);

    clearLog();
    server.reply("POST", "/support-history", {200, {}, R"({"error": true, "logged": false})"});
    presenter->requestChatHistory();
    EXPECT_EQ(eventsAfter(seen + 2).size(), seen + 2);
    EXPECT_TRUE(spinUntil([&] { return logouts == 1; }, 20s));
    drain();
    EXPECT_EQ(view.events().size(), seen + 2) << "nothing told when the session is over";
    EXPECT_FALSE(logContains("ChatPresenter::requestChatHistory(int id) error:"));
}

// Once the conversation was read (also in an earlier run: it is saved), a history that cannot be
// loaded shows what was saved and is told and logged all the same, a conversation of no message
// as well.
TEST_F(ChatPresenterTest, AnUnreachableSupportIsToldAlsoOverTheSavedConversation) {
    for (const std::string& saved : {kHistory, std::string(R"({"history": []})")}) {
        SCOPED_TRACE(saved);
        FlatIniCache().clearAll();
        const std::size_t before = view.events().size();
        server.reply("POST", "/support-history", {200, {}, saved});
        presenter->requestChatHistory();
        ASSERT_EQ(eventsAfter(before + 3).size(), before + 3);

        clearLog();
        server.reply("POST", "/support-history", {503, {}, "down"});
        presenter->requestChatHistory();
        const Events events = eventsAfter(before + 7);
        ASSERT_EQ(events.size(), before + 7);
        const std::string shown = saved == kHistory ? "messages:2" : "messages:0";
        EXPECT_EQ(Events(events.end() - 4, events.end()),
                  (Events{"show", shown, "hide",
                          "unreachable:The service could not handle the request. Try again in a few minutes."}));
        EXPECT_TRUE(logContains("ChatPresenter::requestChatHistory(int id) error: HTTP 503"));
    }
}

TEST_F(ChatPresenterTest, NothingReachesTheViewAfterThePresenterIsGone) {
    tkxtest::ScriptedReply slow{200, {}, kHistory};
    slow.hang = true;
    server.reply("POST", "/support-history", slow);
    presenter->requestChatHistory();
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    presenter.reset();
    EXPECT_EQ(view.events(), (Events{"show", "hide"}));
    server.stop();  // the hung reply ends now
    drain();
    EXPECT_EQ(view.events(), (Events{"show", "hide"}));
}

}  // namespace

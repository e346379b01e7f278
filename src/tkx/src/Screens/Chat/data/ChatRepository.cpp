#include "data/ChatRepository.h"

#include "common/platform_name.h"
#include "data/ChatCacheDataSource.h"
#include "data/ChatRepositoryLog.h"
#include "data/LogsArchive.h"
#include "models/ParseMessages.h"
#include "program/AppVersion.h"
#include "repository/LogoutException.h"
#include "web/RequestParams.h"
#include "web/WebExecuter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

Q_LOGGING_CATEGORY(chatRepoLog, "tkx.chat_repo")

struct ChatRepository::Impl {
    std::shared_ptr<WebExecuter> executer;
    std::unique_ptr<IChatDataSource> cache;
    std::function<QString()> logsFolder;
};

namespace {

// A JSON request: the token, the facts about the client and the operation's own field.
WebRequest jsonRequest(const WebExecuter& executer, const char* path, const std::string& token, const char* name,
                       std::string value) {
    return {path,
            RequestParams(token).addClientInfo(executer).set(name, std::move(value)).toJson(),
            {{"Content-Type", "text/html; charset=UTF-8"}}};
}

// A reply to a send ("support-message", "support-file") that says "error": true is a refusal:
// nothing reached the support team, so the send must fail (a message goes back to the writer, the
// logs are told not sent); with "logged": false the session is over, as for every other request.
// Any other reply, one that is no JSON included, is passed on as it came.
std::function<std::string(const std::string&)> acceptedReply(const char* path) {
    return [path](const std::string& text) {
        const auto root = nlohmann::json::parse(text, nullptr, false);
        if (root.is_object()) {
            const auto error = root.find("error");
            if (error != root.end() && error->is_boolean() && error->get<bool>()) {
                const auto logged = root.find("logged");
                if (logged != root.end() && logged->is_boolean() && !logged->get<bool>()) throw LogoutException();
                const auto message = root.find("message");
                throw std::runtime_error(std::string(path) + " refused: " +
                                         (message != root.end() && message->is_string()
                                              ? message->get<std::string>()
                                              : std::string("no reason given")));
            }
        }
        return text;
    };
}

}  // namespace

ChatRepository::ChatRepository(std::shared_ptr<WebExecuter> executer, std::function<QString()> logsFolder)
    : impl_(std::make_shared<Impl>(
          Impl{std::move(executer), std::make_unique<ChatCacheDataSource>(), std::move(logsFolder)})) {
    if (!impl_->executer) throw std::invalid_argument("the chat repository needs the web executer");
    if (!impl_->logsFolder) throw std::invalid_argument("the chat repository needs the logs folder");
}

ChatRepository::~ChatRepository() = default;

namespace {

// A history text and where it came from: the service, or the cache in place of a failed request.
struct HistoryText {
    std::string text;
    bool saved = false;
};

}  // namespace

rx::observable<std::vector<Message>> ChatRepository::chatHistory(const std::string& token, int id) {
    qDebug() << "ChatRepository::chatHistory request";
    auto impl = impl_;
    return rx::observable<>::defer([impl, token, id] {
        WebRequest request = jsonRequest(*impl->executer, "support-history", token, "id", std::to_string(id));
        request.repeatable = true;  // a read: asking twice changes nothing
        return impl->executer->request(std::move(request))
            .map([](const std::string& text) {
                return HistoryText{text, false};
            })
            .on_error_resume_next([impl, token](rx::error_ptr error) {
                qDebug().noquote() << "ChatRepository::chatHistory error happened:"
                                   << QString::fromStdString(rx::what(error));
                // The saved conversation, if any, then the request's own error all the same: it
                // says why support cannot be reached, whatever was read before.
                const auto failed = rx::observable<>::error<HistoryText>(error);
                return impl->cache->read(token).flat_map([failed](const std::string& text) {
                    if (text.empty()) return failed;
                    return rx::observable<>::just(HistoryText{text, true}).concat(failed);
                });
            })
            .map([impl, token](const HistoryText& history) {
                std::vector<Message> messages = parseMessages(history.text);
                if (!history.saved) {
                    qDebug().noquote() << "ChatRepository::chatHistory data:" << QString::fromStdString(history.text);
                    impl->cache->write(token, history.text);
                }
                return messages;
            });
    });
}

rx::observable<std::string> ChatRepository::sendMessage(const std::string& token, const std::string& message) {
    auto impl = impl_;
    return rx::observable<>::defer([impl, token, message] {
        return impl->executer->request(jsonRequest(*impl->executer, "support-message", token, "message", message))
            .map(acceptedReply("support-message"));
    });
}

rx::observable<std::string> ChatRepository::sendLogFile(const std::string& token) {
    auto impl = impl_;
    return rx::observable<>::defer([impl, token] {
        const QString path = QString("%1/%2.log").arg(impl->logsFolder(), QCoreApplication::applicationName());
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        // A log that cannot be read is an error, not an empty message to the support team.
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            qCDebug(chatRepoLog) << "TKXRepository::sendLogFile: Can't read log file!";
            throw std::runtime_error("sendLogFile: cannot read the log file: " + file.errorString().toStdString());
        }
        // The whole file, bytes after a NUL included; the JSON body reads them as UTF-8.
        std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        return impl->executer->request(jsonRequest(*impl->executer, "support-message", token, "file", std::move(text)))
            .map(acceptedReply("support-message"));
    });
}

rx::observable<std::string> ChatRepository::sendLogFiles(const std::string& token) {
    auto impl = impl_;
    return rx::observable<>::defer([impl, token] {
        auto archive = std::make_shared<LogsArchive>();
        archive->pack(impl->logsFolder());
        WebRequest request{"support-file",
                           archive->path().toStdString(),
                           {{"Content-Type", "multipart/form-data"},
                            {"X-TKX-Build", kBuildIdentifier},
                            {"X-TKX-Platform", platformName()},
                            {"X-TKX-Token", token}}};
        // The archive goes when this subscription ends: reply, error or unsubscription.
        return impl->executer->requestChat(std::move(request)).map(acceptedReply("support-file")).finally([archive] {
            archive->remove();
        });
    });
}

// The support chat's requests to the web API through the web executer: the history (kept
// in the chat cache, which gives the saved conversation ahead of the failure when the request
// fails), a message, the main log as text, and the upload of all log files as one zip archive.
#pragma once

#include "data/IChatRepository.h"

#include <QString>

#include <functional>
#include <memory>

class WebExecuter;

class ChatRepository : public IChatRepository {
 public:
    // `logsFolder` names the folder of the log files to upload, asked at each upload.
    ChatRepository(std::shared_ptr<WebExecuter> executer, std::function<QString()> logsFolder);
    ~ChatRepository() override;
    ChatRepository(const ChatRepository&) = delete;
    ChatRepository& operator=(const ChatRepository&) = delete;

    rx::observable<std::vector<Message>> chatHistory(const std::string& token, int id) override;
    rx::observable<std::string> sendMessage(const std::string& token, const std::string& message) override;
    rx::observable<std::string> sendLogFile(const std::string& token) override;
    rx::observable<std::string> sendLogFiles(const std::string& token) override;

 private:
    struct Impl;
    // Shared with the running pipelines: a request that outlives the page still has its
    // executer and cache until it ends.
    std::shared_ptr<Impl> impl_;
};

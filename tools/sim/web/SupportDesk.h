// The simulated support team's side of the chat: one conversation per session token, each
// message with an id counting up and the time it arrived, and the last log archive uploaded
// under each token, kept for the test to look into. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace websim {

struct SupportMessage {
    int id = 0;
    std::string from;  // "user" or "support"
    std::string message;
    std::int64_t time = 0;  // seconds since the epoch
};

// One part of an uploaded form, as the service received it.
struct UploadPart {
    std::string name, filename, contentType, content;
};

class SupportDesk {
 public:
    // Appends a message to the token's conversation; `time` 0: now.
    void append(const std::string& token, const std::string& from, const std::string& message, std::int64_t time = 0);
    // {"error": false, "history": [{"id", "from", "message", "time"}, ...]}, oldest first.
    nlohmann::json history(const std::string& token) const;
    void keepArchive(const std::string& token, std::string bytes);
    // The last archive uploaded under the token (empty when none).
    std::string archive(const std::string& token) const;

 private:
    mutable std::mutex mutex_;
    int nextId_ = 1;
    std::map<std::string, std::vector<SupportMessage>> conversations_;
    std::map<std::string, std::string> archives_;
};

}  // namespace websim

/*
 * Keeps chat messages and uploaded archives in two maps keyed by token, with one mutex over both
 * and the id counter. Readers get copies, so nothing they hold changes under them.
 */
#include "SupportDesk.h"

#include <ctime>

namespace websim {

void SupportDesk::append(const std::string& token, const std::string& from, const std::string& message,
                         std::int64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first message of a token creates its conversation. Ids are counted across all tokens:
    // messages to A, B, A get 1, 2, 3, so A's history shows 1 and 3.
    conversations_[token].push_back({nextId_++, from, message, time ? time : std::int64_t(std::time(nullptr))});
}

nlohmann::json SupportDesk::history(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json list = nlohmann::json::array();
    // An unknown token gives an empty history, not an error, and find leaves no entry behind.
    if (const auto it = conversations_.find(token); it != conversations_.end())
        for (const auto& m : it->second)
            list.push_back({{"id", m.id}, {"from", m.from}, {"message", m.message}, {"time", m.time}});
    return {{"error", false}, {"history", list}};
}

void SupportDesk::keepArchive(const std::string& token, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    archives_[token] = std::move(bytes);
}

std::string SupportDesk::archive(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = archives_.find(token);
    return it == archives_.end() ? std::string() : it->second;
}

}  // namespace websim

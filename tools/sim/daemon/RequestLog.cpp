#include "RequestLog.h"

#include "Base64Text.h"

#include <chrono>

void RequestLog::add(RecordedCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call.seq = next_++;
    call.atMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    calls_.push_back(std::move(call));
}

std::vector<RecordedCall> RequestLog::all(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (method.empty()) return calls_;
    std::vector<RecordedCall> out;
    for (const auto& c : calls_)
        if (c.method == method) out.push_back(c);
    return out;
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

nlohmann::json RequestLog::toJson(const RecordedCall& call) {
    nlohmann::json j;
    j["seq"] = call.seq;
    j["method"] = call.method;
    j["path"] = call.path;
    j["raw_base64"] = simb64::encode(call.raw);
    j["size"] = call.raw.size();
    j["at_ms"] = call.atMs;
    j["request"] = call.json.empty() ? nlohmann::json() : nlohmann::json::parse(call.json, nullptr, false);
    return j;
}

#include "RequestLog.h"

#include <chrono>

namespace {

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = byte(i) << 16;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

void RequestLog::add(RecordedCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call.seq = next_++;
    call.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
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
    j["raw_base64"] = base64(call.raw);
    j["size"] = call.raw.size();
    j["at_ms"] = call.atMs;
    j["request"] = call.json.empty() ? nlohmann::json() : nlohmann::json::parse(call.json, nullptr, false);
    return j;
}

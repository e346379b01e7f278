/*
 * Stores each received call in a vector guarded by mutex_ and later fills in how it came out. add
 * gives out the sequence number by which answered, ended and sentToAnEndedProcess find the record
 * again; all returns copies, which toJson can format without the lock.
 */
#include "RequestLog.h"

#include "Base64Text.h"
#include "Timeline.h"

#include <algorithm>

std::uint64_t RequestLog::add(RecordedCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call.seq = next_++;
    call.atMs = Timeline::nowMs();
    calls_.push_back(std::move(call));
    return calls_.back().seq;
}

// The pointer leads into calls_, so it holds only while mutex_ stays locked: a later add may move
// the records.
RecordedCall* RequestLog::findLocked(std::uint64_t seq) {
    // Sequence numbers grow with the record: a binary search finds the call.
    auto it = std::lower_bound(calls_.begin(), calls_.end(), seq,
                               [](const RecordedCall& c, std::uint64_t s) { return c.seq < s; });
    return it != calls_.end() && it->seq == seq ? &*it : nullptr;
}

void RequestLog::answered(std::uint64_t seq, nlohmann::json answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordedCall* call = findLocked(seq);
    // The first outcome stands: a call already answered or ended keeps its time and answer.
    if (!call || call->answeredMs || call->endedMs) return;
    call->answeredMs = Timeline::nowMs();
    call->answer = std::move(answer);
}

void RequestLog::ended(std::uint64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordedCall* call = findLocked(seq);
    if (!call || call->answeredMs || call->endedMs) return;
    call->endedMs = Timeline::nowMs();
}

void RequestLog::sentToAnEndedProcess(std::uint64_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (RecordedCall* call = findLocked(seq)) call->sentToAnEndedProcess = true;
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
    // next_ goes on counting, so a late outcome cannot land on a newer call: after 1 to 3 are
    // cleared the next is 4, and answered(2) finds nothing.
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
    // A request that did not parse shows as null. The parse is told not to throw and gives a
    // discarded value on bad text.
    j["request"] = call.json.empty() ? nlohmann::json() : nlohmann::json::parse(call.json, nullptr, false);
    if (call.answeredMs) {
        j["answered_ms"] = *call.answeredMs;
        j["answer"] = call.answer;
    }
    if (call.endedMs) j["ended_ms"] = *call.endedMs;
    if (call.sentToAnEndedProcess) j["sent_to_an_ended_process"] = true;
    return j;
}

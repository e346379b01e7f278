#include "daemon/BlockFence.h"

#include <spdlog/spdlog.h>

#include <string>

void BlockFence::require(bool required) {
    std::lock_guard<std::mutex> lock(mutex_);
    required_ = required;
}

bool BlockFence::required() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return required_;
}

std::uint64_t BlockFence::ticket(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    onTheirWay_.emplace(++tickets_, call);
    return tickets_;
}

// Answers are taken in the order their calls were sent, not read: a question answered "no" whose
// answer is read after an engage's yes was asked before the engage, and would undo its
// confirmation while the block stands. But calls go side by side: a question sent while an engage
// was on its way may be answered before the daemon carried the engage out, and its "no" read
// before the engage's yes is older than that yes; it tells nothing while a move sent before it is
// on its way. A yes is tied to the link it came over. The call went over the link read before
// it was sent when that one still stands after the answer. Sent while no link stood, it went over the one the channel
// made for it, which stood until the answer: the link read after it, unless that one ended and another was made in the
// moment between the answer and the read. A link that changed while the call was under way leaves the yes tied to none:
// the daemon that said it may be gone.
void BlockFence::answered(std::uint64_t ticket, bool holds, std::optional<std::uint64_t> before,
                          std::optional<std::uint64_t> after) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto call = onTheirWay_.find(ticket);
    const bool question = call != onTheirWay_.end() && call->second == Call::Asks;
    if (call != onTheirWay_.end()) onTheirWay_.erase(call);
    if (question) {
        for (const auto& [sent, kind] : onTheirWay_) {
            if (sent > ticket) break;
            if (kind == Call::Moves) return;
        }
    }
    if (ticket < lastAnswered_) return;
    lastAnswered_ = ticket;
    if (holds && after && (!before || before == after)) blockLink_ = after;
    else blockLink_.reset();
}

void BlockFence::ended(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    onTheirWay_.erase(ticket);
}

std::optional<std::uint64_t> BlockFence::blockLink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blockLink_;
}

void BlockFence::check(const DaemonConnection& connection) const {
    std::optional<std::uint64_t> block;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!required_) return;
        block = blockLink_;
    }
    const std::optional<std::uint64_t> now = connection.linkNow();
    if (block && now == block) return;
    spdlog::warn("daemon link: a tunnel held back: the block was confirmed on link {}, the link now is {}",
                 block ? std::to_string(*block) : std::string("none"),
                 now ? std::to_string(*now) : std::string("none"));
    throw BlockLinkChanged();
}

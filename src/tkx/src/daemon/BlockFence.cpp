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

// A yes is tied to the link it came over. The call went over the link read before it was sent
// when that one still stands after the answer. Sent while no link stood, it went over the one the
// channel made for it, which stood until the answer: the link read after it, unless that one
// ended and another was made in the moment between the answer and the read. A link that changed
// while the call was under way leaves the yes tied to none: the daemon that said it may be gone.
void BlockFence::answered(bool holds, std::optional<std::uint64_t> before, std::optional<std::uint64_t> after) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holds && after && (!before || before == after)) blockLink_ = after;
    else blockLink_.reset();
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

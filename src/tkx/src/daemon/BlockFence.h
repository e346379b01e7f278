// The kill switch's block tied to the daemon link it was confirmed on, and the fence that holds
// back a call that makes a tunnel over any other link while the block is required: a daemon
// that restarted lost the block, and its link is a new one even before the program hears of it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "daemon/DaemonChannel.h"

// A call that makes a tunnel, held back because the link is not the one the block was confirmed on.
class BlockLinkChanged : public std::runtime_error {
 public:
    BlockLinkChanged() : std::runtime_error("daemon link changed since the kill switch's block was confirmed") {}
};

// Any thread.
class BlockFence {
 public:
    // Whether a tunnel may be made only under the confirmed block (the kill switch wants it).
    void require(bool required);
    bool required() const;

    // What a call about the block does: asks whether it stands, or moves it (an engage, a lift).
    enum class Call { Asks, Moves };
    // The number of a call about the block, taken right before it is sent. Each ends with
    // answered() or ended().
    std::uint64_t ticket(Call call);
    // What the daemon said of the block: `holds` as answered by the call `ticket` sent while the
    // link was `before` and answered while it was `after`. An answer read after that of a call
    // sent later tells nothing more and is dropped, and so is a question's answer read while a
    // move sent before it is on its way: the daemon may have read the block before it moved it.
    void answered(std::uint64_t ticket, bool holds, std::optional<std::uint64_t> before,
                  std::optional<std::uint64_t> after);
    // The call `ticket` is over, whatever came of it (a failure or a refused lift included): it is
    // no longer on its way. Once more after answered() does nothing.
    void ended(std::uint64_t ticket);
    // The link the block was confirmed on; none when no confirmation is tied to a link.
    std::optional<std::uint64_t> blockLink() const;

    // Right before a call that makes a tunnel is sent: throws BlockLinkChanged while the fence
    // is required and the link now is not the block's.
    void check(const DaemonConnection& connection) const;

 private:
    mutable std::mutex mutex_;
    bool required_ = false;
    std::optional<std::uint64_t> blockLink_;
    std::uint64_t tickets_ = 0;
    std::uint64_t lastAnswered_ = 0;            // the ticket of the latest call whose answer was taken
    std::map<std::uint64_t, Call> onTheirWay_;  // the calls about the block not ended yet
};

// What the owner's exhaustive checker assumes of each daemon call the program makes, beside the
// daemon link that makes the assumption true: which work of the model the call is, whether the
// link may send it once more on its own, whether the block fence holds it back, and what its
// caller hears when the call's connection goes while it is on its way. The daemon link's table
// test (tests/daemon/call_assumptions_test.cpp) drives every use below against the daemon
// simulator and fails when what it measures differs from its row, or when a call of the service
// has no row: the model and the link change together or not at all.
#pragma once

#include <cstdint>
#include <optional>

#include "checker/OwnerWorld.h"

namespace checker {

// What a call's caller hears when the call's connection goes while the call is on its way.
enum class OnLinkDrop : std::uint8_t {
    // The call's failure: the daemon may have received it and may still carry it out, however
    // late, after whatever was sent since (the model's stray). Never another sending's answer.
    Fails,
    // A question: asked once more on the fresh link, its answer is what the daemon holds as it
    // reads it there (or that asking's failure). The first asking changes nothing.
    AskedAgain,
};

struct DaemonCallAssumed {
    const char* rpc;  // the call's name in proto/tkxd.proto
    // Which of the program's uses of the call: a call that serves several (Execute) has a row
    // for each.
    const char* use;
    std::optional<Kind> work;  // the model's work for it; none where the model does not follow it
    // The daemon link may send it once more on its own after its connection went with it on its
    // way, so that the daemon may receive it twice (questions only; a call that never left the
    // program is sent on the fresh connection whatever it is, and received once).
    bool sentAgainByLink;
    // It makes a tunnel: while the kill switch wants the block, the fence holds it back unless the
    // daemon confirmed the block on the link it would go over (daemon/BlockFence.h).
    bool fenced;
    OnLinkDrop onLinkDrop;
};

// Every use of every call the program sends.
inline constexpr DaemonCallAssumed kDaemonCallsAssumed[] = {
    {"EnableKillswitch", "the kill switch's engage", Kind::Engage, false, false, OnLinkDrop::Fails},
    {"DisableKillswitch", "the kill switch's release", Kind::Release, false, false, OnLinkDrop::Fails},
    {"IsKillswitchEnabled", "whether the daemon runs the kill switch", Kind::Ask, true, false, OnLinkDrop::AskedAgain},
    {"EnableDnsLeakProtection", "DNS-leak protection on", Kind::LeakOn, false, false, OnLinkDrop::Fails},
    {"DisableDnsLeakProtection", "DNS-leak protection off", Kind::LeakOff, false, false, OnLinkDrop::Fails},
    {"StartVpn", "the TLS tunnel core's start", Kind::Connect, false, true, OnLinkDrop::Fails},
    {"StopVpn", "the TLS tunnel core's stop", Kind::Teardown, false, false, OnLinkDrop::Fails},
    {"GetVpnStatusSingle", "the TLS tunnel core's state", Kind::Check, true, false, OnLinkDrop::AskedAgain},
    {"Execute", "a command line that installs a tunnel service", Kind::Connect, false, true, OnLinkDrop::Fails},
    {"Execute", "a command line that uninstalls a tunnel service", Kind::Teardown, false, false, OnLinkDrop::Fails},
    // A question, but a command line: the link cannot tell it from one that changes something.
    {"Execute", "the tunnel tool's report", Kind::Check, false, false, OnLinkDrop::Fails},
    {"Execute", "any other command line", std::nullopt, false, false, OnLinkDrop::Fails},
    {"Execute", "the end of a task", std::nullopt, false, false, OnLinkDrop::Fails},
    {"EnableRouteSplit", "the route split on", std::nullopt, false, false, OnLinkDrop::Fails},
    {"DisableRouteSplit", "the route split off", std::nullopt, false, false, OnLinkDrop::Fails},
    {"PerformSplitTunneling", "split tunnelling on", std::nullopt, false, false, OnLinkDrop::Fails},
    {"DeinitializeSplitTunnel", "split tunnelling off", std::nullopt, false, false, OnLinkDrop::Fails},
    {"MacDropDns", "the DNS drop after a VexLink teardown", std::nullopt, false, false, OnLinkDrop::Fails},
    {"StopTkxfb", "the push receiver's stop", std::nullopt, false, false, OnLinkDrop::Fails},
};

// The calls of the service the program never sends.
inline constexpr const char* kDaemonCallsNeverSent[] = {
    "EnableLockDown", "DisableLockDown", "IsLockDownEnabled", "GetVpnStatus", "SetDns", "IsRouteSplitActive",
};

}  // namespace checker

// The owner's entry and its wishes: each event handled and then settled, the events' names, and
// what each phase wants of the kill switch's block and of DNS-leak protection.
#include "vpn/owner/ConnectionMachine.h"

#include <cstddef>
#include <type_traits>

namespace connection {

namespace {

template <Phase p, class P>
constexpr bool carries = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(p), PhaseState>, P>;
static_assert(carries<Phase::Idle, phases::Idle> && carries<Phase::Checking, phases::Checking> &&
                  carries<Phase::Preparing, phases::Preparing> &&
                  carries<Phase::AwaitingBlock, phases::AwaitingBlock> &&
                  carries<Phase::Tunnelling, phases::Tunnelling> && carries<Phase::Connected, phases::Connected> &&
                  carries<Phase::Lost, phases::Lost> && carries<Phase::RetryWait, phases::RetryWait> &&
                  carries<Phase::TearingDown, phases::TearingDown> &&
                  std::variant_size_v<PhaseState> == static_cast<std::size_t>(Phase::TearingDown) + 1,
              "the phase's state in the order of Phase");

bool attemptPhase(Phase p) {
    return p == Phase::Preparing || p == Phase::AwaitingBlock || p == Phase::Tunnelling || p == Phase::RetryWait;
}

}  // namespace

const char* phaseName(Phase phase) {
    static const char* const names[] = {"Idle",      "Checking", "Preparing", "AwaitingBlock", "Tunnelling",
                                        "Connected", "Lost",     "RetryWait", "TearingDown"};
    static_assert(sizeof(names) / sizeof(names[0]) == static_cast<std::size_t>(Phase::TearingDown) + 1,
                  "a name for every phase");
    return names[static_cast<int>(phase)];
}

const char* eventName(const Event& event) {
    static const char* const names[] = {
        "user connect",
        "user stop",
        "user reconnect",
        "kill-switch choice",
        "sign-in",
        "sign-out",
        "end",
        "start question",
        "start check",
        "start connect",
        "start settled",
        "prepared",
        "attempt failed",
        "teardown done",
        "tunnel status",
        "daemon link",
        "daemon relinked",
        "kill-switch answer",
        "DNS-leak answer",
        "tunnels checked",
        "timer due",
    };
    static_assert(std::variant_size_v<Event> == sizeof(names) / sizeof(names[0]), "a name for every event");
    return names[event.index()];
}

ConnectionMachine::Effects ConnectionMachine::handle(const Event& event) {
    out_.clear();
    std::visit([this](const auto& e) { on(e); }, event);
    settle();
    ending_ = false;
    Effects effects;
    effects.swap(out_);
    return effects;
}

Desire ConnectionMachine::desire() const {
    if (s_.session != Session::Active || !s_.killSwitchOn) return Desire::Lift;
    switch (phase()) {
        case Phase::Idle:
            return s_.block.keptForStart ? Desire::Keep : Desire::Lift;
        case Phase::Checking:
            // A connection wanted holds the traffic from the moment it is wanted, also while the
            // look runs: what it finds decides what is taken over or down, not whether the block
            // holds meanwhile. Before anyone asked, what the start finds decides: a tunnel taken
            // over, or the block kept for its connect. Once nothing can connect after it (the user
            // stopped), the block goes.
            if (s_.wantConnected) return Desire::Raise;
            return s_.startOpen && !phaseData<phases::Checking>().takesDown ? Desire::Keep : Desire::Lift;
        case Phase::Preparing:
            // The block goes up once the attempt has chosen its server (its Config may come from
            // the web API, which the block would hold up); one already up stays.
            return Desire::Keep;
        case Phase::AwaitingBlock:
        case Phase::Tunnelling:
        case Phase::Lost:
        case Phase::RetryWait:
            return Desire::Raise;
        case Phase::Connected:
            return Desire::Lift;
        case Phase::TearingDown:
            // A reconnect's teardown waits for the block, however long the daemon refuses it:
            // meanwhile the old tunnel still carries the traffic, and the missing block is told.
            return phaseData<phases::TearingDown>().reconnect ? Desire::Raise : Desire::Lift;
    }
    return Desire::Lift;
}

Desire ConnectionMachine::leakDesire() const {
    // The program's end leaves a tunnel that runs to the next start, with its protection; after a
    // loss there is none to protect, and the protection kept for the block goes with it.
    if (s_.session == Session::Ended) return s_.leak.liftAtEnd ? Desire::Lift : Desire::Keep;
    if (s_.session == Session::SignedOut) return Desire::Lift;
    const bool keptAfterLoss = s_.lostConnection && s_.killSwitchOn;
    switch (phase()) {
        case Phase::Idle:
            // What an ended program left stays until the start has decided.
            return s_.startOpen ? Desire::Keep : Desire::Lift;
        case Phase::Checking:
            // What the look finds is taken over with its protection; once nobody wants it (the user
            // stopped, or a sign-out's look takes down what it finds), the protection goes.
            return (s_.wantConnected || s_.startOpen) && !phaseData<phases::Checking>().takesDown ? Desire::Keep
                                                                                                  : Desire::Lift;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
            // A dropped connection's protection stays with the kill switch's block until the next
            // tunnel is made; without the kill switch nothing of ours blocks while no tunnel runs.
            return keptAfterLoss ? Desire::Keep : Desire::Lift;
        case Phase::Tunnelling:
            // A new tunnel gets its own protection once it is up; one found at the start keeps
            // whatever it has until then.
            return s_.attached ? Desire::Keep : Desire::Lift;
        case Phase::Connected:
            // After its back-end's delay; while the tunnels are looked at again, nothing changes.
            return s_.leak.delayDone && !s_.checkingTunnels ? Desire::Raise : Desire::Keep;
        case Phase::Lost:
            return Desire::Keep;
        case Phase::TearingDown: {
            // Until the teardown starts (a reconnect waits for its block) the tunnel is what it
            // was: one shown up gets its protection after its delay as before.
            const phases::TearingDown& t = phaseData<phases::TearingDown>();
            if (t.started) return Desire::Lift;
            return t.shownBefore == CONNECTED && s_.leak.delayDone && !s_.checkingTunnels ? Desire::Raise
                                                                                          : Desire::Keep;
        }
    }
    return Desire::Lift;
}

bool ConnectionMachine::attemptUnderWay() const { return attemptPhase(phase()); }

bool ConnectionMachine::progressStatus(PROTOCOL_STATUS s) {
    return s == CONNECTING || s == AUTHENTICATION || s == STARTING_SERVICE || s == WAITING_FOR_NET ||
           s == AWAIT_USER_INPUT;
}

}  // namespace connection

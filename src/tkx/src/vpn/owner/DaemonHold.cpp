#include "vpn/owner/DaemonHold.h"

namespace connection {

std::optional<HoldCall> DaemonHold::next(Desire want) const {
    if (retryArmed && retryFor == want) return std::nullopt;
    switch (want) {
        case Desire::Keep:
            return std::nullopt;
        case Desire::Raise:
            if (raises > 0 || lifts > 0 || daemon == Holds::Up) return std::nullopt;
            return HoldCall::Raise;
        case Desire::Lift:
            if (lifts > 0) return std::nullopt;
            if (raises > 0 && crossed && !liftPastRaise) return HoldCall::Lift;
            if (raises > 0) return crossed ? std::nullopt : std::optional<HoldCall>(HoldCall::Lift);
            // A raise that may still land is lifted once more, after the last one that failed.
            if (daemon == Holds::Down && (strayRaises == 0 || liftedSinceStray)) return std::nullopt;
            return HoldCall::Lift;
    }
    return std::nullopt;
}

void DaemonHold::sent(HoldCall call) {
    if (call == HoldCall::Raise) {
        ++raises;
        return;
    }
    if (raises > 0) {
        crossed = true;
        liftPastRaise = true;
    }
    ++lifts;
    liftedSinceStray = true;
}

void DaemonHold::answered(HoldCall call, bool ok, bool failed) {
    if (call == HoldCall::Raise) {
        if (raises > 0) --raises;
        if (raises == 0) liftPastRaise = false;
        if (ok) refusedLifts = 0;
        if (failed) {
            ++strayRaises;
            liftedSinceStray = false;
        }
    } else {
        if (lifts > 0) --lifts;
        refusedLifts = ok ? 0 : refusedLifts + 1;
        if (failed) ++strayLifts;
        if (lifts == 0 && liftAfterAnswer) {
            liftAfterAnswer = false;
            if (strayRaises > 0) liftedSinceStray = false;
        }
    }
    if (crossed) {
        // Whatever each said, the order in which the daemon took them is unknown.
        if (raises == 0 && lifts == 0) crossed = false;
        daemon = Holds::Unknown;
        return;
    }
    if (!ok) daemon = Holds::Unknown;
    else daemon = call == HoldCall::Raise ? Holds::Up : Holds::Down;
}

void DaemonHold::straysSettled() {
    strayArmed = false;
    strayFresh = false;
    if (strayRaises == 0 && strayLifts == 0) return;
    // A lift on its way may have been carried out before a stray raise landed.
    if (strayRaises > 0) liftedSinceStray = false;
    // A stray moves the protection only its own way: lifts that landed leave one known down as it
    // was, raises one known up. Otherwise what they did is unknown. Each stays counted: it may
    // still land later.
    const bool kept = (strayRaises == 0 && daemon == Holds::Down) || (strayLifts == 0 && daemon == Holds::Up);
    if (!kept) daemon = Holds::Unknown;
    // A request on its way may have been carried out before a stray: its answer tells nothing.
    if (raises > 0 || lifts > 0) crossed = true;
}

}  // namespace connection

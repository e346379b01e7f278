// What the daemon is known to hold of one of our protections (the kill switch's block, DNS-leak
// protection), the requests for it on their way and the wait before a refused one is asked again.
// Every answer is read the safe way: only a confirmed raise says the protection is up and only a
// confirmed lift says it is down; a refused or failed request leaves it unknown, for the daemon
// may hold it all the same, and so does a raise and a lift that crossed on their way. A request
// whose call failed may still be carried out (a daemon finishes a call whose client went away,
// also after the link was made again, and nothing bounds how late): it stays a stray of its own
// kind until something proves it can no longer matter; a later request of the same kind, confirmed
// or not, proves nothing. The stray wait, from each such failure, is how long a daemon usually
// takes: while it runs, the daemon is likely still to carry the stray out, so a confirmation read
// meanwhile is not counted on; after it, the stray may still land at any time, and the owner guards
// against that by what it asks (see ConnectionMachine), not by what the hold believes.
#pragma once

#include <cstdint>
#include <optional>

namespace connection {

// What the daemon is known to hold.
enum class Holds { Unknown, Up, Down };

// What the owner wants of a protection now: put it up, keep whatever is up without asking for
// more, or let it go.
enum class Desire { Raise, Keep, Lift };

enum class HoldCall { Raise, Lift };

struct DaemonHold {
    Holds daemon = Holds::Unknown;
    int raises = 0;  // raises on their way
    int lifts = 0;   // lifts on their way
    // A lift went out while a raise was on its way: which of the two the daemon took last is
    // unknown until both are answered, and then too (one more lift settles it when it is wanted).
    bool crossed = false;
    // A lift went out after the raises on their way (a crossing an unknown order began, after a
    // stray, does not count: the lift it needs goes out past them).
    bool liftPastRaise = false;
    bool retryArmed = false;         // a refused request waits to be asked again
    Desire retryFor = Desire::Lift;  // ... to put the protection up, or to let it go
    std::uint64_t retryToken = 0;
    int refusedLifts = 0;  // lifts refused in a row: the wait before the next one grows with them
    // Raises and lifts whose call failed, not proven harmless: the daemon may still carry each
    // out, at any later time. Whether a lift went out after the last stray raise failed, after
    // the stray wait last passed, or after the user's last let-go (a raise that may still land is
    // lifted once more at each).
    int strayRaises = 0;
    int strayLifts = 0;
    bool liftedSinceStray = false;
    // A let-go came while a lift was on its way and a raise may still land: the daemon may have
    // carried that lift out before the raise landed, so one more lift follows its answer.
    bool liftAfterAnswer = false;
    bool strayArmed = false;  // the stray wait runs
    // The guard's passes of the stray wait since the last failure (DNS-leak protection's, which
    // the daemon cannot be asked about, raised again at each): the wait grows with them.
    int strayPasses = 0;
    // ... since a call failed (not again to have the protection confirmed once more): the strays
    // are likely still to be carried out.
    bool strayFresh = false;
    std::uint64_t strayToken = 0;

    // Confirmed up, and nothing on its way may change that: no request unanswered, none crossing,
    // no lift whose call failed within the stray wait. A lift that failed before it may still land:
    // the owner has the block confirmed again while it counts on it.
    bool held() const {
        return daemon == Holds::Up && raises == 0 && lifts == 0 && !crossed && (strayLifts == 0 || !strayFresh);
    }
    // Confirmed down, and nothing on its way or failed may change that: a raise whose call failed
    // may land at any time, and is released after at each let-go.
    bool released() const { return daemon == Holds::Down && raises == 0 && lifts == 0 && !crossed && strayRaises == 0; }
    // Fresh strays of either kind: a question asked now may read the daemon before one lands.
    bool freshStrays() const { return strayFresh && (strayRaises > 0 || strayLifts > 0); }
    bool quiet() const { return raises == 0 && lifts == 0; }

    // The request `want` calls for now, if any. A raise never goes out behind a lift; a lift goes
    // out at once, past a raise on its way too (once: whether another is needed is known when
    // both are answered). Nothing while a refused request waits for its turn.
    std::optional<HoldCall> next(Desire want) const;
    void sent(HoldCall call);
    // `failed`: the call itself failed, the daemon said nothing; the request becomes a stray.
    void answered(HoldCall call, bool ok, bool failed = false);
    // The stray wait passed: the strays may still land, but a confirmation read from now on is
    // counted on; what they did meanwhile is not known.
    void straysSettled();
    // The daemon's link was lost or made again: what it holds is no longer known.
    void forget() { daemon = Holds::Unknown; }
};

}  // namespace connection

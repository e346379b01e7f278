// What the daemon is known to hold of one of our protections (the kill switch's block, DNS-leak
// protection), the requests for it on their way and the wait before a refused one is asked again.
// Every answer is read the safe way: only a confirmed raise says the protection is up and only a
// confirmed lift says it is down; a refused or failed request leaves it unknown, for the daemon
// may hold it all the same, and so does a raise and a lift that crossed on their way. A request
// whose call failed may still be carried out (a daemon finishes a call whose client went away,
// also after the link was made again): it counts as a stray until the stray wait, longer than
// any daemon takes for a request, has passed since the last one failed.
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
    // Raises and lifts whose call failed and that the daemon may still carry out, and whether a
    // lift (a raise) went out after the last stray raise (lift).
    int strayRaises = 0;
    int strayLifts = 0;
    bool liftedSinceStray = false;
    bool strayArmed = false;  // the stray wait runs
    std::uint64_t strayToken = 0;

    // Confirmed up, and nothing on its way may change that.
    bool held() const { return daemon == Holds::Up && raises == 0 && lifts == 0 && !crossed && strayLifts == 0; }
    // Confirmed down, and nothing on its way may change that.
    bool released() const { return daemon == Holds::Down && raises == 0 && lifts == 0 && !crossed && strayRaises == 0; }
    bool quiet() const { return raises == 0 && lifts == 0; }

    // The request `want` calls for now, if any. A raise never goes out behind a lift; a lift goes
    // out at once, past a raise on its way too (once: whether another is needed is known when
    // both are answered). Nothing while a refused request waits for its turn.
    std::optional<HoldCall> next(Desire want) const;
    void sent(HoldCall call);
    // `failed`: the call itself failed, the daemon said nothing; the request becomes a stray.
    void answered(HoldCall call, bool ok, bool failed = false);
    // The stray wait passed: no stray can land any more, but what they did is not known.
    void straysSettled();
    // The daemon's link was lost or made again: what it holds is no longer known.
    void forget() { daemon = Holds::Unknown; }
};

}  // namespace connection

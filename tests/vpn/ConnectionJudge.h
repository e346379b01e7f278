// The rules of a connection judged at every moment, after the fact, from what an explorer of it
// recorded (the user's wishes and the world as each act left them, what the program showed, the
// moments its work had ended) and from the daemon simulator's own timed record (every request
// with when it came and what it was answered; every change of what the daemon held). A rule
// broken between two calm moments is seen as well as one broken at them.
//
// Times are the system clock's milliseconds, the simulator's clock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimDaemon.h"

namespace explorer {

// The world as an act left it.
struct World {
    std::int64_t atMs = 0;
    std::string act;            // what changed it, for the reports
    bool alive = true;          // the program runs
    bool signedIn = true;       // its session
    bool wish = false;          // the user wants a connection
    bool startPending = false;  // the start has not decided yet: the wish is not known
    bool killSwitch = false;
    bool releasesRefused = false;  // the daemon is told to refuse the kill switch's releases
    bool engagesRefused = false;   // the daemon is told to refuse the kill switch's engages
};

struct Record {
    std::vector<World> world;                              // oldest first
    std::vector<std::pair<std::int64_t, int>> shown;       // the status the program showed
    std::vector<std::pair<std::int64_t, bool>> available;  // the daemon's presence as told
    // What the page was told of a connection lost under the program (a ConnectionLoss as an int:
    // 0 nothing, 1 being made again, 2 being made again with the traffic held). Empty when the
    // explorer does not follow it: the loss is not judged then.
    std::vector<std::pair<std::int64_t, int>> loss;
    // Where the program's work had ended (a sign-out that settled, a quit): nothing may reach the
    // daemon after it until the program signs in or starts again.
    std::vector<std::int64_t> ends;
    // Moments the machine gave the test no time (start, length in ms): the time-bound rules give
    // the program what it lost in them.
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls;
    // The owner's steps as the controller handed them over: each event, its effects, the phase.
    std::vector<std::pair<std::int64_t, std::string>> owner;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;

    const World& at(std::int64_t ms) const;
    int shownAt(std::int64_t ms) const;
    // The moment the CONNECTED shown at `ms` began to show; LLONG_MIN when another status shows.
    std::int64_t connectedSince(std::int64_t ms) const;
    int lossAt(std::int64_t ms) const;
    std::int64_t stalledWithin(std::int64_t from, std::int64_t to) const;
};

// Now on the system clock, in milliseconds: the simulator's clock.
std::int64_t nowMs();

// Takes a sequence's record from whichever thread notes something: the explorer's own steps, the
// program's published states, its end.
class Recorder {
 public:
    void world(const World& w);
    void shown(int status);
    void available(bool present);
    void loss(int told);
    void owner(std::string step);
    void end();
    // The judge counts a beginning only after an end: one noted in the end's millisecond waits
    // for the next.
    void afterTheLastEnd();
    Record take();

 private:
    std::mutex m_;
    Record r_;
};

// How long the program may take for what each rule gives it.
struct Allowance {
    std::int64_t release = 1000;        // the block gone after nobody wants it
    std::int64_t leakDelay = 2500;      // DNS-leak protection up after CONNECTED is shown
    std::int64_t watch = 2500;          // a tunnel that went seen by the back-end's watch
    std::int64_t absenceTold = 2500;    // the daemon's absence told
    std::int64_t actInFlight = 150;     // a request already on its way when the user acted
    std::int64_t relinkNoticed = 5000;  // the program notices a restart or a dropped link
    std::int64_t inTransit = 50;        // a request on its way from the program to the daemon
    // How late a request sent first may arrive behind a later one: 90 ms was measured (a sign-out's
    // release behind the attempt's engage in a sanitized build). A stall of the machine adds its
    // length.
    std::int64_t overtaken = 100;
    // How long the program counts an engage whose call failed as one that may still land (its
    // stray wait): a block such an engage raises after the release may stay that long.
    std::int64_t strayWait = 5000;
    // How long a release the daemon works on excuses a block nobody wants: the program's deadline
    // for a kill-switch call, after which it asks again itself.
    std::int64_t releaseAtDaemon = 5000;
};

// The broken rules, each with its moment and what the daemon held then; empty when none.
std::vector<std::string> judge(const Record& record, const std::vector<SimDaemon::Call>& calls,
                               const std::vector<nlohmann::json>& timeline, const Allowance& allowance = {});

}  // namespace explorer

#include "vpn/WinKillSwitch.h"
#include "common/dropped_error.h"

#include <QDebug>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "daemon/RepeatedWarning.h"
#include "daemon/Tkxd.h"

// Shared with the workers that send the requests and the retry timers, so work still under way
// when the switch goes away finds the state, sees that the switch is gone and does nothing more.
struct WinKillSwitch::State {
    enum class Kind { Enable, Disable, Query };
    struct Request {
        Kind kind = Kind::Query;
        std::uint64_t seq = 0;
    };
    // What the daemon last said of its kill switch.
    enum class Daemon { Unknown, Up, Down };

    // What a change of the state leaves to do once the lock is let go.
    struct Effects {
        bool startSending = false;
        bool tellMissing = false;
        std::vector<rx::subscriber<bool>> ready;
    };

    State(std::shared_ptr<Tkxd> t, rx::coordination w, std::chrono::milliseconds delay, rx::coordination clock)
        : tkxd(std::move(t)), worker(std::move(w)), retryDelay(delay), retryClock(std::move(clock)) {}

    mutable std::mutex m;
    std::condition_variable idle;  // told when nothing is queued or being sent
    bool enabled = false;
    bool wanted = false;     // a block is wanted now
    bool sent = false;       // an engage is on its way or in force, and no release since
    bool confirmed = false;  // the daemon said yes to that engage
    Daemon daemon = Daemon::Unknown;
    // Until the start's question is answered: a block found then is kept for the coming attempt.
    bool keepLeftover = false;
    std::deque<Request> pending;
    bool sending = false;       // a worker is sending the pending requests
    bool ending = false;        // the switch is going away: nothing is tried again, nobody is told
    bool gone = false;          // the switch is gone: nothing more is sent
    std::uint64_t counter = 0;  // numbers every request
    std::uint64_t issued = 0;   // the number of the last engage or release queued
    // A wanted block that failed to go up and has not gone up since, nor stopped being wanted.
    bool missing = false;
    std::function<void(bool)> onMissing;
    // Tells of `missing` one at a time, each reading the state when it runs, so the last told
    // is the state even when changes on two threads cross.
    std::mutex tellingMissing;
    // Who waits for the block wanted now, by number.
    std::vector<std::pair<std::uint64_t, rx::subscriber<bool>>> waiters;
    std::uint64_t nextWaiter = 0;
    rx::composite_subscription retry;  // the one pending retry, if any
    rx::composite_subscription subscriptions;
    RepeatedWarning engageFailures;
    RepeatedWarning releaseFailures;
    const std::shared_ptr<Tkxd> tkxd;
    const rx::coordination worker;
    const std::chrono::milliseconds retryDelay;
    const rx::coordination retryClock;

    // ---- with m held

    void queue(Kind kind, Effects& fx) {
        const Request r{kind, ++counter};
        if (kind != Kind::Query) issued = r.seq;
        pending.push_back(r);
        if (!sending) {
            sending = true;
            fx.startSending = true;
        }
    }

    void setMissing(bool value, Effects& fx) {
        if (missing == value) return;
        missing = value;
        fx.tellMissing = true;
    }

    // Waiters are let go once the block they wait for is up, or no longer wanted.
    void takeReady(Effects& fx) {
        if (wanted && !confirmed) return;
        for (auto& w : waiters) fx.ready.push_back(w.second);
        waiters.clear();
    }

    void cancelRetry() {
        retry.unsubscribe();
        subscriptions.remove(retry);
    }

    void engage(Effects& fx) {
        wanted = true;
        if (sent) return;
        cancelRetry();
        sent = true;
        confirmed = false;
        queue(Kind::Enable, fx);
    }

    void release(Effects& fx) {
        cancelRetry();
        wanted = false;
        sent = false;
        confirmed = false;
        keepLeftover = false;
        queue(Kind::Disable, fx);
        setMissing(false, fx);
        takeReady(fx);
    }

    // A block that may be up: one asked for, one the daemon reported, or one nobody knows of.
    bool mayBeUp() const { return wanted || sent || daemon != Daemon::Down; }

    // ---- without m

    static void apply(const std::shared_ptr<State>& self, Effects& fx) {
        if (fx.tellMissing) tellMissing(self);
        for (auto& s : fx.ready) {
            if (!s.is_subscribed()) continue;
            s.on_next(true);
            s.on_completed();
        }
        if (fx.startSending) startSending(self);
    }

    static void tellMissing(const std::shared_ptr<State>& self) {
        std::lock_guard<std::mutex> telling(self->tellingMissing);
        bool value = false;
        std::function<void(bool)> tell;
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->gone || self->ending) return;
            value = self->missing;
            tell = self->onMissing;
        }
        if (tell) tell(value);
    }

    // The next request to send, or none: the queue is empty or the switch is gone.
    bool next(Request& r) {
        std::lock_guard<std::mutex> lock(m);
        if (pending.empty() || gone) {
            pending.clear();
            sending = false;
            idle.notify_all();
            return false;
        }
        r = pending.front();
        pending.pop_front();
        return true;
    }

    // Tries the failed request `r` again after the wait, unless something was asked of the
    // switch meanwhile (that request decides) or what it was for is no longer wanted.
    static void retryLater(const std::shared_ptr<State>& self, const Request& r) {
        rx::composite_subscription wait;
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->ending || self->gone) return;
            self->cancelRetry();
            self->retry = wait;
            self->subscriptions.add(wait);
        }
        rx::observable<>::timer(self->retryDelay, self->retryClock)
            .subscribe(
                wait,
                [self, r](long) {
                    Effects fx;
                    {
                        std::lock_guard<std::mutex> lock(self->m);
                        if (self->ending || self->gone || self->issued != r.seq) return;
                        if (r.kind == Kind::Enable) {
                            if (!self->wanted || self->sent) return;
                            self->engage(fx);
                        } else {
                            if (self->wanted) return;
                            self->queue(Kind::Disable, fx);
                        }
                    }
                    apply(self, fx);
                },
                [](rx::error_ptr) {});
    }

    static void answered(const std::shared_ptr<State>& self, const Request& r, bool ok, const std::string& failure) {
        Effects fx;
        bool tryAgain = false;
        {
            std::lock_guard<std::mutex> lock(self->m);
            const bool last = r.seq == self->issued;
            switch (r.kind) {
                case Kind::Enable:
                    if (ok) {
                        self->daemon = Daemon::Up;
                        if (last) {
                            self->confirmed = true;
                            self->setMissing(false, fx);
                            self->takeReady(fx);
                        }
                    } else {
                        self->daemon = failure.empty() ? Daemon::Down : Daemon::Unknown;
                        // The switch is left released; while the user still wants the block the
                        // user must not believe in it: it is told missing and asked for again.
                        if (last) {
                            self->sent = false;
                            if (self->wanted && !self->ending) {
                                self->setMissing(true, fx);
                                tryAgain = true;
                            }
                        }
                    }
                    break;
                case Kind::Disable:
                    self->daemon = ok ? Daemon::Down : Daemon::Unknown;
                    if (!ok && last && !self->wanted && !self->ending) tryAgain = true;
                    break;
                case Kind::Query: {
                    const bool keep = self->keepLeftover;
                    self->keepLeftover = false;
                    if (failure.empty()) self->daemon = ok ? Daemon::Up : Daemon::Down;
                    // A block nothing here asked for is one an ended program left: it stays
                    // only as the block of an attempt about to start. One that nobody can tell
                    // of is lifted too, as far as the daemon can be told.
                    const bool leftover = failure.empty() ? ok : true;
                    if (leftover && !self->wanted && !self->sent) {
                        if (keep && ok && failure.empty()) {
                            self->wanted = self->sent = self->confirmed = true;
                        } else {
                            self->queue(Kind::Disable, fx);
                        }
                    }
                    break;
                }
            }
        }
        if (!ok && r.kind != Kind::Query) {
            const std::string why = failure.empty() ? "the daemon answered false" : failure;
            if (r.kind == Kind::Enable) self->engageFailures.warn("kill switch: the daemon did not engage it: " + why);
            else self->releaseFailures.warn("kill switch: the daemon did not release it: " + why);
        } else if (ok && r.kind == Kind::Enable) {
            self->engageFailures.reset();
        } else if (ok && r.kind == Kind::Disable) {
            self->releaseFailures.reset();
        }
        apply(self, fx);
        if (tryAgain) retryLater(self, r);
    }

    static void send(const std::shared_ptr<State>& self, const Request& r) {
        const auto& tkxd = self->tkxd;
        try {
            switch (r.kind) {
                case Kind::Enable: {
                    const bool ok = tkxd->enableKillSwitch(std::string(), {}).as_blocking().first();
                    qDebug() << "ks here";
                    answered(self, r, ok, {});
                    break;
                }
                case Kind::Disable: {
                    const bool ok = tkxd->disableKillSwitch().as_blocking().first();
                    qDebug() << "anti ks here";
                    answered(self, r, ok, {});
                    break;
                }
                case Kind::Query: {
                    const bool up = tkxd->isKillSwitchEnabled().as_blocking().first();
                    if (up) qInfo() << "kill switch: the daemon runs one left from before";
                    answered(self, r, up, {});
                    break;
                }
            }
        } catch (...) {
            if (r.kind == Kind::Enable) qDebug() << "ks error";
            else if (r.kind == Kind::Disable) qDebug() << "anti ks error";
            std::string why = rx::what(std::current_exception());
            if (why.empty()) why = "unknown error";
            answered(self, r, false, why);
        }
    }

    static void startSending(const std::shared_ptr<State>& self) {
        rx::composite_subscription run;
        self->subscriptions.add(run);
        rx::observable<>::create<bool>([self](const rx::subscriber<bool>& s) {
            Request r;
            while (self->next(r)) send(self, r);
            s.on_completed();
        })
            .subscribe_on(self->worker)
            .subscribe(
                run, [](bool) {}, dropError("WinKillSwitch: the firewall request"));
    }
};

WinKillSwitch::WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker, std::chrono::milliseconds retryDelay,
                             std::optional<rx::coordination> retryClock) {
    if (!tkxd) throw std::invalid_argument("the kill switch needs the daemon client");
    rx::coordination clock = retryClock ? *retryClock : worker;
    state_ = std::make_shared<State>(std::move(tkxd), std::move(worker), retryDelay, std::move(clock));
}

// The program ends, and with it any attempt: no block of ours is left behind.
WinKillSwitch::~WinKillSwitch() {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->ending = true;
        state_->cancelRetry();
        if (state_->wanted || state_->sent) state_->release(fx);
        fx.tellMissing = false;
        fx.ready.clear();
    }
    State::apply(state_, fx);
    {
        std::unique_lock<std::mutex> lock(state_->m);
        state_->idle.wait_for(lock, kEndWait, [this] { return state_->pending.empty() && !state_->sending; });
        state_->gone = true;
    }
    state_->subscriptions.unsubscribe();
}

bool WinKillSwitch::engage() { return engage(When::Always); }

bool WinKillSwitch::disengage() { return disengage(When::Always); }

bool WinKillSwitch::engage(When when) {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (when == When::Enabled && !state_->enabled) return false;
        if (state_->sent) {
            state_->wanted = true;
            return false;
        }
        state_->engage(fx);
    }
    State::apply(state_, fx);
    return true;
}

bool WinKillSwitch::disengage(When when) {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (when == When::Enabled && !state_->enabled) return false;
        state_->release(fx);
    }
    State::apply(state_, fx);
    return true;
}

bool WinKillSwitch::isEngaged() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->sent;
}

bool WinKillSwitch::isBlockConfirmed() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->wanted && state_->confirmed;
}

bool WinKillSwitch::isEnabled() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->enabled;
}

void WinKillSwitch::updateAllowedAddresses(const std::vector<std::string>&) {}

void WinKillSwitch::onConnecting(const std::vector<std::string>&) { engage(When::Enabled); }

void WinKillSwitch::onConnected(const ConnectionInfo&, const std::vector<std::string>&) { disengage(); }

void WinKillSwitch::release() { disengage(); }

void WinKillSwitch::releaseIfEnabled() { disengage(When::Enabled); }

void WinKillSwitch::onDisconnecting() {}

void WinKillSwitch::onDisconnected() {}

// Turning the switch off lifts a block that is up or may be, whoever put it there (an ended
// program, say): the user's choice must not leave the firewall up until the next connection,
// nor a block the user has no other way to lift. An attempt waiting for the block goes on
// without it.
void WinKillSwitch::setEnabled(bool enabled) {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->enabled == enabled) return;
        state_->enabled = enabled;
        if (!enabled && state_->mayBeUp()) state_->release(fx);
        else if (!enabled) state_->setMissing(false, fx);
    }
    State::apply(state_, fx);
}

void WinKillSwitch::setLockDown(bool) {}

void WinKillSwitch::refreshAllowedAddresses(const std::vector<std::string>&) {}

// The user signs out: a retry still waiting must not put the block up under the sign-in page,
// and a block that is up or may be is lifted.
void WinKillSwitch::shutdown() {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->cancelRetry();
        state_->keepLeftover = false;
        if (state_->mayBeUp()) {
            state_->release(fx);
        } else {
            state_->wanted = false;
            state_->setMissing(false, fx);
            state_->takeReady(fx);
        }
    }
    State::apply(state_, fx);
}

void WinKillSwitch::spareNotification() {}

void WinKillSwitch::onConnectionLost() { engage(When::Enabled); }

rx::observable<bool> WinKillSwitch::blockReady() {
    std::weak_ptr<State> weak = state_;
    return rx::observable<>::create<bool>([weak](rx::subscriber<bool> s) {
        auto self = weak.lock();
        if (!self) return s.on_completed();
        std::uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->wanted && !self->confirmed && !self->gone) {
                id = ++self->nextWaiter;
                self->waiters.emplace_back(id, s);
            }
        }
        if (id == 0) {
            s.on_next(true);
            return s.on_completed();
        }
        s.add([weak, id] {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->m);
            auto& w = state->waiters;
            for (auto it = w.begin(); it != w.end(); ++it)
                if (it->first == id) {
                    w.erase(it);
                    break;
                }
        });
    });
}

void WinKillSwitch::learnDaemonState(bool keepForConnect) {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->keepLeftover = keepForConnect;
        state_->queue(State::Kind::Query, fx);
    }
    State::apply(state_, fx);
}

void WinKillSwitch::releaseHeld() {
    State::Effects fx;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        // A question still on its way lifts what it finds.
        state_->keepLeftover = false;
        if (!state_->wanted && !state_->sent) return;
        state_->release(fx);
    }
    State::apply(state_, fx);
}

rx::observable<bool> WinKillSwitch::requestsSent(std::chrono::milliseconds bound) {
    std::weak_ptr<State> weak = state_;
    return rx::observable<>::create<bool>([weak, bound](rx::subscriber<bool> s) {
               bool done = true;
               if (auto self = weak.lock()) {
                   std::unique_lock<std::mutex> lock(self->m);
                   done = self->idle.wait_for(lock, bound,
                                              [&] { return (self->pending.empty() && !self->sending) || self->gone; });
               }
               s.on_next(done);
               s.on_completed();
           })
        .subscribe_on(state_->worker);
}

void WinKillSwitch::setBlockMissingHandler(std::function<void(bool missing)> handler) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->onMissing = std::move(handler);
}

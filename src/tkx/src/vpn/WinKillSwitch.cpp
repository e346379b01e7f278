#include "vpn/WinKillSwitch.h"
#include "common/dropped_error.h"

#include <QDebug>

#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "daemon/Tkxd.h"

// Shared with the worker that sends the requests, so a request still with the daemon when the
// switch goes away finds the state, sees that the switch is gone and sends nothing more.
struct WinKillSwitch::State {
    struct Request {
        bool enable = false;
        std::uint64_t seq = 0;
    };

    State(std::shared_ptr<Tkxd> t, rx::coordination w, std::chrono::milliseconds delay)
        : tkxd(std::move(t)), worker(std::move(w)), retryDelay(delay) {}

    mutable std::mutex m;
    bool engaged = false;
    bool enabled = false;
    std::deque<Request> pending;
    bool sending = false;      // a worker is sending the pending requests
    bool gone = false;         // the switch was destroyed: send nothing more
    std::uint64_t issued = 0;  // the sequence number of the last request queued
    std::function<void(std::exception_ptr)> onEngageFailed;
    // A wanted block that failed to go up and has not gone up since, nor stopped being wanted.
    bool missing = false;
    std::function<void(bool)> onMissing;
    // Tells of `missing` one at a time, each reading the state when it runs, so the last told
    // is the state even when changes on two threads cross.
    std::mutex tellingMissing;
    rx::composite_subscription subscriptions;
    const std::shared_ptr<Tkxd> tkxd;
    const rx::coordination worker;
    const std::chrono::milliseconds retryDelay;

    // Queues one request (m held); true when no worker is sending and one must start.
    bool queue(bool enable) {
        pending.push_back(Request{enable, ++issued});
        if (sending) return false;
        sending = true;
        return true;
    }

    // Sets `missing` (m held); true when it changed and must be told.
    bool setMissing(bool value) {
        if (missing == value) return false;
        missing = value;
        return true;
    }

    static void tellMissing(const std::shared_ptr<State>& self) {
        std::lock_guard<std::mutex> telling(self->tellingMissing);
        bool value = false;
        std::function<void(bool)> tell;
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->gone) return;
            value = self->missing;
            tell = self->onMissing;
        }
        if (tell) tell(value);
    }

    // The next request to send, or none: the queue is empty or the switch is gone.
    bool next(Request& r) {
        std::lock_guard<std::mutex> lock(m);
        if (pending.empty() || gone) {
            sending = false;
            return false;
        }
        r = pending.front();
        pending.pop_front();
        return true;
    }

    // A request the daemon refused or did not answer. An engage that is still the last word
    // leaves the switch released; while the user still wants it, the failure is reported (the
    // user must not believe in a block that is not there) and the engage is tried again.
    static void failed(const std::shared_ptr<State>& self, const Request& r, const std::string& why) {
        bool wanted = false;
        bool missingChanged = false;
        std::function<void(std::exception_ptr)> tell;
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (r.enable && r.seq == self->issued) {
                self->engaged = false;
                wanted = self->enabled && !self->gone;
                tell = self->onEngageFailed;
                if (wanted) missingChanged = self->setMissing(true);
            }
        }
        if (missingChanged) tellMissing(self);
        if (r.enable)
            qWarning().noquote() << "kill switch: the daemon did not engage it:" << QString::fromStdString(why);
        else qWarning().noquote() << "kill switch: the daemon did not release it:" << QString::fromStdString(why);
        if (!wanted) return;
        if (tell) tell(std::make_exception_ptr(std::runtime_error("the kill switch could not be engaged: " + why)));
        retryEngage(self, r.seq);
    }

    // Engages again after the wait, unless something was asked of the switch meanwhile (that
    // request decides) or the user turned it off.
    static void retryEngage(const std::shared_ptr<State>& self, std::uint64_t failedSeq) {
        rx::composite_subscription wait;
        self->subscriptions.add(wait);
        rx::observable<>::timer(self->retryDelay, self->worker)
            .subscribe(
                wait,
                [self, failedSeq](long) {
                    bool start = false;
                    {
                        std::lock_guard<std::mutex> lock(self->m);
                        if (self->gone || !self->enabled || self->engaged || self->issued != failedSeq) return;
                        self->engaged = true;
                        start = self->queue(true);
                    }
                    if (start) startSending(self);
                },
                [](rx::error_ptr) {});
    }

    static void send(const std::shared_ptr<State>& self, const Request& r) {
        try {
            const auto& tkxd = self->tkxd;
            const bool ok = (r.enable ? tkxd->enableKillSwitch(std::string(), {}) : tkxd->disableKillSwitch())
                                .as_blocking()
                                .first();
            qDebug() << (r.enable ? "ks here" : "anti ks here");
            if (!ok) {
                failed(self, r, "the daemon answered false");
            } else if (r.enable) {
                bool missingChanged = false;
                {
                    std::lock_guard<std::mutex> lock(self->m);
                    missingChanged = self->setMissing(false);
                }
                if (missingChanged) tellMissing(self);
            }
        } catch (...) {
            qDebug() << (r.enable ? "ks error" : "anti ks error");
            failed(self, r, rx::what(std::current_exception()));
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

WinKillSwitch::WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker,
                             std::chrono::milliseconds engageRetryDelay) {
    if (!tkxd) throw std::invalid_argument("the kill switch needs the daemon client");
    state_ = std::make_shared<State>(std::move(tkxd), std::move(worker), engageRetryDelay);
}

WinKillSwitch::~WinKillSwitch() {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->gone = true;
    }
    state_->subscriptions.unsubscribe();
}

bool WinKillSwitch::engage() { return engage(When::Always); }

bool WinKillSwitch::disengage() { return disengage(When::Always); }

bool WinKillSwitch::engage(When when) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (when == When::Enabled && !state_->enabled) return false;
        if (state_->engaged) return false;
        state_->engaged = true;
        start = state_->queue(true);
    }
    if (start) State::startSending(state_);
    return true;
}

bool WinKillSwitch::disengage(When when) {
    bool start = false;
    bool missingChanged = false;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        if (when == When::Enabled && !state_->enabled) return false;
        state_->engaged = false;
        start = state_->queue(false);
        missingChanged = state_->setMissing(false);
    }
    if (missingChanged) State::tellMissing(state_);
    if (start) State::startSending(state_);
    return true;
}

bool WinKillSwitch::isEngaged() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->engaged;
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

// Turning the switch off while it blocks releases it: the user's choice must not leave the
// firewall up until the next connection.
void WinKillSwitch::setEnabled(bool enabled) {
    bool start = false;
    bool missingChanged = false;
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->enabled = enabled;
        if (!enabled) missingChanged = state_->setMissing(false);
        if (!enabled && state_->engaged) {
            state_->engaged = false;
            start = state_->queue(false);
        }
    }
    if (missingChanged) State::tellMissing(state_);
    if (start) State::startSending(state_);
}

void WinKillSwitch::setLockDown(bool) {}

void WinKillSwitch::refreshAllowedAddresses(const std::vector<std::string>&) {}

void WinKillSwitch::shutdown() {}

void WinKillSwitch::spareNotification() {}

void WinKillSwitch::onConnectionLost() { engage(When::Enabled); }

void WinKillSwitch::setEngageFailureHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->onEngageFailed = std::move(handler);
}

void WinKillSwitch::setBlockMissingHandler(std::function<void(bool missing)> handler) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->onMissing = std::move(handler);
}

#include "vpn/WinKillSwitch.h"
#include "common/dropped_error.h"

#include <QDebug>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "daemon/RepeatedWarning.h"
#include "daemon/Tkxd.h"

using connection::KillSwitchAnswer;
using connection::Request;

// Shared with the workers that send the requests, so a request still on its way when the switch
// goes finds the state and tells nobody.
struct WinKillSwitch::State {
    State(std::shared_ptr<Tkxd> t, rx::coordination w) : tkxd(std::move(t)), worker(std::move(w)) {}

    mutable std::mutex m;
    std::condition_variable idle;  // told when no request is on its way
    bool enabled = false;
    bool engaged = false;  // an engage was sent and no release since
    int inFlight = 0;
    bool gone = false;  // the switch is gone: answers are told to nobody
    std::function<void(const KillSwitchAnswer&)> onAnswer;
    RepeatedWarning engageFailures;
    RepeatedWarning releaseFailures;
    rx::composite_subscription subscriptions;
    const std::shared_ptr<Tkxd> tkxd;
    const rx::coordination worker;

    static void answered(const std::shared_ptr<State>& self, Request request, bool ok, const std::string& failure) {
        if (request == Request::Engage) {
            if (ok) self->engageFailures.reset();
            else
                self->engageFailures.warn("kill switch: the daemon did not engage it: " +
                                          (failure.empty() ? std::string("the daemon answered false") : failure));
        } else if (request == Request::Release) {
            if (ok) self->releaseFailures.reset();
            else
                self->releaseFailures.warn("kill switch: the daemon did not release it: " +
                                           (failure.empty() ? std::string("the daemon answered false") : failure));
        } else if (ok) {
            qInfo() << "kill switch: the daemon runs one";
        }
        std::function<void(const KillSwitchAnswer&)> tell;
        {
            std::lock_guard<std::mutex> lock(self->m);
            // A refused engage leaves nothing engaged: the next one must go out.
            if (request == Request::Engage && !ok) self->engaged = false;
            if (!self->gone) tell = self->onAnswer;
        }
        if (tell) tell(KillSwitchAnswer{request, ok, !failure.empty()});
        {
            std::lock_guard<std::mutex> lock(self->m);
            --self->inFlight;
        }
        self->idle.notify_all();
    }

    static bool call(const std::shared_ptr<State>& self, Request request) {
        switch (request) {
            case Request::Engage: {
                const bool ok = self->tkxd->enableKillSwitch(std::string(), {}).as_blocking().first();
                qDebug() << "ks here";
                return ok;
            }
            case Request::Release: {
                const bool ok = self->tkxd->disableKillSwitch().as_blocking().first();
                qDebug() << "anti ks here";
                return ok;
            }
            case Request::Ask:
                return self->tkxd->isKillSwitchEnabled().as_blocking().first();
        }
        return false;
    }

    // One request on a worker of its own: it waits behind no other.
    static void send(const std::shared_ptr<State>& self, Request request) {
        {
            std::lock_guard<std::mutex> lock(self->m);
            if (self->gone) return;
            ++self->inFlight;
        }
        rx::composite_subscription run;
        self->subscriptions.add(run);
        rx::observable<>::create<bool>([self, request](const rx::subscriber<bool>& s) {
            try {
                answered(self, request, call(self, request), {});
            } catch (...) {
                if (request == Request::Engage) qDebug() << "ks error";
                else if (request == Request::Release) qDebug() << "anti ks error";
                std::string why = rx::what(std::current_exception());
                if (why.empty()) why = "unknown error";
                answered(self, request, false, why);
            }
            s.on_completed();
        })
            .subscribe_on(self->worker)
            .subscribe(
                run, [](bool) {}, dropError("WinKillSwitch: the firewall request"));
    }
};

WinKillSwitch::WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker) {
    if (!tkxd) throw std::invalid_argument("the kill switch needs the daemon client");
    state_ = std::make_shared<State>(std::move(tkxd), std::move(worker));
}

WinKillSwitch::~WinKillSwitch() {
    {
        std::unique_lock<std::mutex> lock(state_->m);
        state_->onAnswer = nullptr;
        state_->idle.wait_for(lock, kEndWait, [this] { return state_->inFlight == 0; });
        state_->gone = true;
    }
    state_->subscriptions.unsubscribe();
}

bool WinKillSwitch::engage() {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->engaged = true;
    }
    State::send(state_, Request::Engage);
    return true;
}

bool WinKillSwitch::disengage() {
    {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->engaged = false;
    }
    State::send(state_, Request::Release);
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

// The firewall program blocks everything but the tunnel and the programs the request names: no
// address list to keep.
void WinKillSwitch::updateAllowedAddresses(const std::vector<std::string>&) {}

void WinKillSwitch::onConnecting(const std::vector<std::string>&) {
    if (isEnabled()) engage();
}

void WinKillSwitch::onConnected(const ConnectionInfo&, const std::vector<std::string>&) { disengage(); }

void WinKillSwitch::release() { disengage(); }

void WinKillSwitch::releaseIfEnabled() {
    if (isEnabled()) disengage();
}

// The block does not change around a teardown: whether it is wanted then is the owner's call.
void WinKillSwitch::onDisconnecting() {}

void WinKillSwitch::onDisconnected() {}

void WinKillSwitch::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->enabled = enabled;
}

// Lock-down is a kill switch of other platforms.
void WinKillSwitch::setLockDown(bool) {}

void WinKillSwitch::refreshAllowedAddresses(const std::vector<std::string>&) {}

// The owner lets the block go itself as the session ends: nothing of the switch's own is left.
void WinKillSwitch::shutdown() {}

void WinKillSwitch::spareNotification() {}

void WinKillSwitch::onConnectionLost() {
    if (isEnabled()) engage();
}

void WinKillSwitch::learnDaemonState() { State::send(state_, Request::Ask); }

void WinKillSwitch::setAnswerHandler(std::function<void(const KillSwitchAnswer&)> handler) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->onAnswer = std::move(handler);
}

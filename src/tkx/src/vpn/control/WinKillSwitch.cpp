/*
 * Turns connection notifications into engage, release and ask requests to the daemon and hands
 * each answer to one handler. An operation records its wish under the mutex, then send() queues
 * the blocking call; answered() later corrects the state and tells the handler. The bool from
 * engage() and disengage() therefore means sent, not carried out.
 */
#include "vpn/control/WinKillSwitch.h"

#include <QDebug>

#include <stdexcept>
#include <utility>

#include "daemon/Tkxd.h"

using connection::KillSwitchAnswer;
using connection::Request;

WinKillSwitch::WinKillSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker)
    : tkxd_(std::move(tkxd)), requests_(std::move(worker)) {
    if (!tkxd_) throw std::invalid_argument("the kill switch needs the daemon client");
}

WinKillSwitch::~WinKillSwitch() {
    {
        // Cleared first, so an answer arriving during the wait below finds no handler to call. The
        // lock is dropped before waiting because answered() needs it.
        std::lock_guard<std::mutex> lock(mutex_);
        onAnswer_ = nullptr;
    }
    requests_.end(kEndWait);
}

void WinKillSwitch::send(Request request) {
    // The job holds its own reference to the client and does not touch this object; only the
    // answer callback does.
    std::shared_ptr<Tkxd> tkxd = tkxd_;
    requests_.send(
        [tkxd, request] {
            try {
                switch (request) {
                    case Request::Engage: {
                        // first() blocks the worker until the daemon replies, and throws on an
                        // error or an empty stream.
                        const bool ok = tkxd->enableKillSwitch(std::string(), {}).as_blocking().first();
                        qDebug() << "ks here";
                        return ok;
                    }
                    case Request::Release: {
                        const bool ok = tkxd->disableKillSwitch().as_blocking().first();
                        qDebug() << "anti ks here";
                        return ok;
                    }
                    case Request::Ask:
                        return tkxd->isKillSwitchEnabled().as_blocking().first();
                }
            } catch (...) {
                if (request == Request::Engage) qDebug() << "ks error";
                else if (request == Request::Release) qDebug() << "anti ks error";
                // Passed on so that a failed call stays distinct from a daemon that said no.
                throw;
            }
            return false;
        },
        [this, request](bool ok, const std::string& failure) { answered(request, ok, failure); });
}

void WinKillSwitch::answered(Request request, bool ok, const std::string& failure) {
    // An empty failure with ok false means the daemon itself refused: the handler then gets failed
    // = false. With a failure text it gets failed = true.
    const std::string why = failure.empty() ? std::string("the daemon answered false") : failure;
    if (request == Request::Engage) {
        if (ok) engageFailures_.reset();
        else engageFailures_.warn("kill switch: the daemon did not engage it: " + why);
    } else if (request == Request::Release) {
        if (ok) releaseFailures_.reset();
        else releaseFailures_.warn("kill switch: the daemon did not release it: " + why);
    } else if (ok) {
        qInfo() << "kill switch: the daemon runs one";
    }
    // Copied under the lock but called outside it: the mutex is not recursive, and the handler may
    // call back into this object.
    std::function<void(const KillSwitchAnswer&)> tell;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused engage leaves nothing engaged: the next one must go out.
        if (request == Request::Engage && !ok) engaged_ = false;
        tell = onAnswer_;
    }
    if (tell) tell(KillSwitchAnswer{request, ok, !failure.empty()});
}

bool WinKillSwitch::engage() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before sending, so that a quick refusal, which resets it in answered(), is not
        // overwritten.
        engaged_ = true;
    }
    send(Request::Engage);
    return true;
}

bool WinKillSwitch::disengage() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared whatever the daemon answers: after a refused release isEngaged() still says
        // false.
        engaged_ = false;
    }
    send(Request::Release);
    return true;
}

bool WinKillSwitch::isEngaged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return engaged_;
}

bool WinKillSwitch::isEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

// The firewall program blocks everything but the tunnel and the programs the request names: no
// address list to keep.
void WinKillSwitch::updateAllowedAddresses(const std::vector<std::string>&) {}

void WinKillSwitch::onConnecting(const std::vector<std::string>&) {
    if (isEnabled()) engage();
}

// Sends a release even when the switch is disabled or nothing was engaged.
void WinKillSwitch::onConnected(const ConnectionInfo&, const std::vector<std::string>&) { disengage(); }

void WinKillSwitch::release() { disengage(); }

void WinKillSwitch::releaseIfEnabled() {
    if (isEnabled()) disengage();
}

// The block does not change around a teardown: whether it is wanted then is the owner's call.
void WinKillSwitch::onDisconnecting() {}

void WinKillSwitch::onDisconnected() {}

// Only stores the choice: no request goes out, and a block already up stays until a release.
void WinKillSwitch::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = enabled;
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

// The answer leaves engaged_ as it was; it is only logged and passed to the handler.
void WinKillSwitch::learnDaemonState() { send(Request::Ask); }

// Replaces the previous handler; an empty one stops the telling.
void WinKillSwitch::setAnswerHandler(std::function<void(const KillSwitchAnswer&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onAnswer_ = std::move(handler);
}

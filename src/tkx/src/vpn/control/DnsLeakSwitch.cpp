/*
 * Turns DNS-leak protection on and off by handing blocking daemon calls to IndependentRequests.
 * raise and lift both go through send, whose second callback logs a failure and then passes the
 * outcome to the handler set at that moment. Requests are not ordered among themselves, so answers
 * may arrive in another order than the calls.
 */
#include "vpn/control/DnsLeakSwitch.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "daemon/Tkxd.h"

DnsLeakSwitch::DnsLeakSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker)
    : tkxd_(std::move(tkxd)), requests_(std::move(worker)) {
    if (!tkxd_) throw std::invalid_argument("DNS-leak protection needs the daemon client");
}

DnsLeakSwitch::~DnsLeakSwitch() {
    {
        // Cleared before the wait below, so an answer arriving during it can still be logged but
        // no longer reaches the handler.
        std::lock_guard<std::mutex> lock(mutex_);
        onAnswer_ = nullptr;
    }
    requests_.end(IndependentRequests::kEndWait);
}

void DnsLeakSwitch::raise() { send(true); }

void DnsLeakSwitch::lift() { send(false); }

void DnsLeakSwitch::setAnswerHandler(std::function<void(const connection::LeakAnswer&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onAnswer_ = std::move(handler);
}

void DnsLeakSwitch::send(bool raise) {
    // The request holds its own reference, since it may outlast the bounded wait in the
    // destructor.
    std::shared_ptr<Tkxd> tkxd = tkxd_;
    requests_.send(
        [tkxd, raise] {
            return raise ? tkxd->enableDnsLeakProtection(std::string()).as_blocking().first()
                         : tkxd->disableDnsLeakProtection().as_blocking().first();
        },
        [this, raise](bool ok, const std::string& failure) {
            if (ok) {
                failures_.reset();
            } else {
                failures_.warn(std::string("DNS-leak protection: the daemon did not turn it ") +
                               (raise ? "on: " : "off: ") +
                               (failure.empty() ? std::string("the daemon answered false") : failure));
            }
            // Copied under the lock and called outside it, so a handler may itself call
            // setAnswerHandler without deadlock.
            std::function<void(const connection::LeakAnswer&)> tell;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                tell = onAnswer_;
            }
            if (tell) tell(connection::LeakAnswer{raise, ok, !failure.empty()});
        });
}

// DNS-leak protection at the daemon: EnableDnsLeakProtection (the daemon runs the DNS-leak
// program) and DisableDnsLeakProtection (it ends it), each request on a worker of its own so that
// none waits behind another; what the daemon answered goes to the answer handler. When each is
// wanted is the connection owner's to decide.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "daemon/RepeatedWarning.h"
#include "rx/rx.h"
#include "vpn/control/IndependentRequests.h"
#include "vpn/owner/ConnectionEvents.h"

class Tkxd;

class DnsLeakSwitch {
 public:
    // Requests go to `tkxd` (required) on worker threads of `worker`.
    explicit DnsLeakSwitch(std::shared_ptr<Tkxd> tkxd, rx::coordination worker = rx::serialize_new_thread());
    // The requests on their way are waited for, at most IndependentRequests::kEndWait.
    ~DnsLeakSwitch();

    void raise();
    void lift();
    // Who hears each answer, from any thread, one call per request.
    void setAnswerHandler(std::function<void(const connection::LeakAnswer&)> handler);
    // None of its requests is on its way.
    bool idle() const { return requests_.idle(); }

 private:
    void send(bool raise);

    const std::shared_ptr<Tkxd> tkxd_;
    mutable std::mutex mutex_;  // guards onAnswer_
    std::function<void(const connection::LeakAnswer&)> onAnswer_;
    RepeatedWarning failures_;
    IndependentRequests requests_;  // last: its end waits for what may still reach the above
};

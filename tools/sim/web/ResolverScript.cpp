/*
 * Holds one simulator's script, the names asked and the stop gate, all under a single mutex.
 * Handlers read the script and wait on the gate; releasing it wakes them all, and it never closes
 * again.
 */
#include "ResolverScript.h"

#include "PayloadMaker.h"

namespace websim {

void ResolverBehaviour::setScript(ResolverScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
    // Otherwise txtText() would keep serving the previous script's payload.
    cacheValid_ = false;
}

ResolverScript ResolverBehaviour::script() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_;
}

std::string ResolverBehaviour::txtText() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cacheValid_) {
        // Raw text wins over the fault, so WrongPayloadKey has no effect beside it. Caching
        // matters because a random salt would make each new payload differ.
        if (!script_.rawTxt.empty()) cachedTxt_ = script_.rawTxt;
        else if (script_.fault == ResolverFault::WrongPayloadKey)
            cachedTxt_ = makeDiscoveryPayload(script_.domain, script_.passphrase + "-not-the-key");
        else cachedTxt_ = makeDiscoveryPayload(script_.domain, script_.passphrase);
        cacheValid_ = true;
    }
    return cachedTxt_;
}

void ResolverBehaviour::recordQuestion(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(name);
}

std::vector<std::string> ResolverBehaviour::askedNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

bool ResolverBehaviour::waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, hence the negation: a full wait gives true, a
    // release false.
    return !cv_.wait_for(lock, d, [this] { return released_; });
}

void ResolverBehaviour::hangUntilReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return released_; });
}

void ResolverBehaviour::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    cv_.notify_all();
}

bool ResolverBehaviour::released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

}  // namespace websim

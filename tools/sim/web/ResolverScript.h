// What a simulated encrypted-DNS resolver answers: the published domain and passphrase,
// or one of the ways in which public resolvers misbehave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace websim {

enum class ResolverFault {
    None,             // answer the TXT question with a payload for `domain`
    NotFound404,      // HTTP 404 with a text body (DoH/DoJ)
    Empty200,         // HTTP 200 with an empty body (DoH/DoJ)
    Hang,             // never answer
    EndlessBody,      // a body that never ends (DoH/DoJ)
    WrongPayloadKey,  // a payload encrypted with another passphrase
    ServerFailure,    // DNS response code 2 (SERVFAIL) without answers
    NoTxt,            // a valid reply without answers (DoT: an A record only)
};

struct ResolverScript {
    ResolverScript() = default;
    ResolverScript(std::string d, std::string p, ResolverFault f = ResolverFault::None,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(0))
        : domain(std::move(d)), passphrase(std::move(p)), fault(f), delay(wait) {}

    std::string domain;
    std::string passphrase;
    ResolverFault fault = ResolverFault::None;
    std::chrono::milliseconds delay{0};  // before answering
    std::string rawTxt;                  // when not empty, published instead of a made payload
};

// The script of one simulator, shared by its connection threads, with the record of
// the names asked and a gate that releases hanging handlers when the server stops.
class ResolverBehaviour {
 public:
    void setScript(ResolverScript script);
    ResolverScript script() const;
    // TXT text for the current script (payload made once per script).
    std::string txtText();
    void recordQuestion(const std::string& name);
    std::vector<std::string> askedNames() const;
    // Blocks for `d`, or until released; returns false when released (server stopping).
    bool waitFor(std::chrono::milliseconds d);
    void hangUntilReleased();
    void release();
    bool released() const;

 private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    ResolverScript script_;
    std::string cachedTxt_;
    bool cacheValid_ = false;
    bool released_ = false;
    std::vector<std::string> asked_;
};

}  // namespace websim

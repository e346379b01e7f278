// resolveAllReturnFirst: the race over a list of resolvers.
#include "web/ResolverRace.h"

#include "common/mask_host_names.h"
#include "web/DiscoveryPayload.h"
#include "web/DotQuery.h"
#include "web/HostResolver.h"
#include "web/LogMask.h"
#include "web/QueryThreads.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

constexpr const char kNoValidResults[] = "No valid results from any resolver";

// Shared by the race, the handlers of its resolvers and its cancellation. Outcomes are
// queued under `mutex` and delivered by one thread at a time after the lock is
// released, in the order in which they were decided: the subscriber may run its own
// network requests without holding up the other resolvers' handlers.
struct RaceState {
    // onReply sets this by exchange, so of several decoded domains exactly one sees false and
    // queues on_next; endOne later reads it to choose between completion and failure.
    std::atomic<bool> succeeded{false};
    std::atomic<int> completed{0};
    // Set to the list's length before any query thread starts; an entry that never starts must
    // still be counted, or `completed` cannot reach it.
    int total = 0;
    // Log lines keyed by resolver index: a later line replaces an earlier one, and the summary
    // comes out in index order rather than order of arrival.
    std::map<int, std::string> results;
    rx::composite_subscription subscriptions;
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool draining = false;
};

// Takes events off the front and runs each with the lock released. A thread that finds `draining`
// set leaves its event to the thread at work, which checks the queue again under the lock before
// it stops. The same test ends a nested call made from inside a running event. Call it without
// holding the mutex, which is not recursive.
void drain(const std::shared_ptr<RaceState>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->draining) return;
    state->draining = true;
    while (!state->pending.empty()) {
        auto next = std::move(state->pending.front());
        state->pending.pop_front();
        lock.unlock();
        next();
        lock.lock();
    }
    state->draining = false;
}

// Under state->mutex: counts one ended resolver and decides the race's end after the last.
// Without a decoded domain the race fails whichever resolver ended last, so that the
// caller's fallback runs.
void endOne(const std::shared_ptr<RaceState>& state, const rx::subscriber<std::string>& subscriber) {
    // With three resolvers the counts 1 and 2 return here and 3 goes on. A winner's on_next was
    // queued under the same mutex before its resolver was counted, so the end always stands behind
    // it in the queue.
    if (++state->completed != state->total) return;
    spdlog::debug("All {} resolvers completed. Results:", state->total);
    for (const auto& entry : state->results) spdlog::info("{}", entry.second);
    if (state->succeeded) {
        state->pending.emplace_back([subscriber] {
            if (subscriber.is_subscribed()) subscriber.on_completed();
        });
    } else {
        state->pending.emplace_back([subscriber] {
            if (subscriber.is_subscribed())
                subscriber.on_error(std::make_exception_ptr(std::runtime_error(kNoValidResults)));
        });
    }
}

// The three handlers of one resolver. Each resolver ends exactly once: a reply that
// does not decode ends it as a failure, and its completion that follows is not counted.
struct ResolverHandlers {
    std::shared_ptr<RaceState> state;
    rx::subscriber<std::string> subscriber;
    ResolverEntry entry;
    int group;
    // Held by pointer because the three callbacks each carry a copy of this struct and must share
    // one flag.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    // Decodes before taking the lock, so that the other handlers need not wait for it. A reply
    // that decodes, even to nothing, leaves `ended` clear: the resolver is counted by the
    // completion that follows.
    void onReply(const std::string& reply) const {
        if (!subscriber.is_subscribed() || *ended) return;
        std::string payload;
        try {
            payload = decodeDiscoveryPayload(entry.kind, reply);
        } catch (...) {
            onError(std::current_exception());
            return;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!payload.empty()) {
                state->results[entry.index] = fmt::format("Resolver #{}-{}: SUCCESS - returned payload: {}", group,
                                                          entry.index, maskHostNames(payload));
            } else {
                state->results[entry.index] =
                    fmt::format("Resolver #{}-{}: EMPTY - parseFunc returned empty result. Response length: {}", group,
                                entry.index, payload.size());
            }
            // Emptiness is tested first, so an empty answer cannot claim the win. If resolver 4
            // decodes a domain and then resolver 2 does, 4 flips the flag and is delivered, while
            // 2 only leaves its SUCCESS line.
            if (!payload.empty() && !state->succeeded.exchange(true)) {
                const std::string line = fmt::format("Resolver #{}-{}: SUCCEEDED first - returned payload: {}", group,
                                                     entry.index, maskHostNames(payload));
                state->results[entry.index] = line;
                spdlog::info("{}", line);
                // The queued function gets its own copy instead of reaching through `this`, as
                // another thread may run it after this handler object is gone.
                auto s = subscriber;
                state->pending.emplace_back([s, payload] {
                    if (s.is_subscribed()) s.on_next(payload);
                });
            }
        }
        drain(state);
    }

    // Serves a source's error, a reply that does not decode and an entry of unknown kind. The
    // exchange lets only the first end through. After unsubscription nothing is counted, as nobody
    // is left to be told of the race's end.
    void onError(std::exception_ptr error) const {
        if (!subscriber.is_subscribed() || ended->exchange(true)) return;
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "<not derived from std::exception>";
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->results[entry.index] =
                fmt::format("Resolver #{}-{} failed: {}", group, entry.index, maskHostNames(text));
            endOne(state, subscriber);
        }
        drain(state);
    }

    // Counts a resolver whose replies decoded, and also one that completed without any reply,
    // which then has no line in the results.
    void onCompleted() const {
        if (!subscriber.is_subscribed()) {
            spdlog::debug("Resolver #{}-{} completion ignored (unsubscribed)", group, entry.index);
            return;
        }
        if (ended->exchange(true)) return;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            endOne(state, subscriber);
        }
        drain(state);
    }
};

bool buildSource(int group, const ResolverEntry& entry, int timeoutMs, const std::string& opensslPath,
                 const std::string& caBundlePath, const std::string& dnsServers, rx::observable<std::string>& source) {
    switch (entry.kind) {
        case ResolverEntry::DoT: {
            spdlog::debug("Resolver #{}-{} (DoT): host={}, ip={}, port={}, SNI={}", group, entry.index,
                          maskHostNames(entry.host), maskForLog(entry.ip), entry.port, maskHostNames(entry.host));
            const auto port = static_cast<uint16_t>(entry.port);
            if (!entry.ip.empty()) {
                source = dotQuery(opensslPath, caBundlePath, entry.ip, port, entry.host, entry.txtRecord, timeoutMs);
            } else {
                // Without a known address the host is looked up first, and only the first address
                // found is queried. Each step is handed the whole timeoutMs, so 10000 means 10000
                // ms for the lookup and again for the query. The lambda captures copies, since it
                // runs after this function has returned.
                source =
                    resolveHost(entry.host, timeoutMs, dnsServers)
                        .flat_map([=](const std::vector<std::string>& addresses) {
                            spdlog::debug("Using resolved IP: {} for {}", addresses.front(), maskHostNames(entry.host));
                            return dotQuery(opensslPath, caBundlePath, addresses.front(), port, entry.host,
                                            entry.txtRecord, timeoutMs);
                        });
            }
            return true;
        }
        case ResolverEntry::DoH:
            spdlog::debug("Resolver #{}-{} (DoH): {}:{}{}", group, entry.index, maskHostNames(entry.host), entry.port,
                          maskForLog(entry.path));
            source = queryHttpsResolver(entry, timeoutMs, caBundlePath);
            return true;
        case ResolverEntry::DoJ:
            spdlog::debug("Resolver #{}-{} (DoJ): {}:{}{}", group, entry.index, maskHostNames(entry.host), entry.port,
                          maskForLog(entry.path));
            source = queryHttpsResolver(entry, timeoutMs, caBundlePath);
            return true;
        default:
            spdlog::error("Unknown resolver type for #{}-{}", group, entry.index);
            return false;
    }
}

}  // namespace

rx::observable<std::string> resolveAllReturnFirst(int group, std::vector<ResolverEntry> resolvers, int timeoutMs,
                                                  const std::string& opensslPath, const std::string& caBundlePath,
                                                  const std::string& dnsServers) {
    // Runs once per subscription with a RaceState of its own, so two subscribers start two
    // separate races. It works on copies of the arguments, as the caller's strings may be gone by
    // then.
    return rx::observable<>::create<std::string>([=](rx::subscriber<std::string> subscriber) {
        // With a total of 0 no handler would ever run endOne, and the subscriber would wait
        // forever.
        if (resolvers.empty()) {
            spdlog::warn("resolveAllReturnFirst called with empty resolvers list");
            subscriber.on_next(std::string());
            subscriber.on_completed();
            return;
        }
        auto state = std::make_shared<RaceState>();
        state->total = static_cast<int>(resolvers.size());
        // Runs after a normal end too, because a subscriber unsubscribes itself on completion or
        // error; the cancelling lines in the log do not by themselves mean a race cut short.
        subscriber.add([state] {
            spdlog::debug("Unsubscribed! Cancelling all {} resolvers...", state->total);
            state->subscriptions.unsubscribe();
            spdlog::debug("All resolvers cancelled");
        });

        for (const ResolverEntry& entry : resolvers) {
            ResolverHandlers handlers{state, subscriber, entry, group};
            rx::observable<std::string> source = rx::observable<>::empty<std::string>();
            if (!buildSource(group, entry, timeoutMs, opensslPath, caBundlePath, dnsServers, source)) {
                // An entry of no known kind is a resolver that failed at once; leaving it
                // uncounted would keep the race from ever ending.
                handlers.onError(std::make_exception_ptr(std::runtime_error("Unknown resolver type")));
                continue;
            }
            rx::composite_subscription lifetime;
            // Joined before the thread starts, so that a cancellation in between reaches this
            // query, which then returns at its first check. If the race is already cancelled,
            // adding ends the lifetime at once.
            state->subscriptions.add(lifetime);
            runOnQueryThread([source, lifetime, handlers] {
                if (!lifetime.is_subscribed()) return;
                source.subscribe(
                    lifetime, [handlers](const std::string& reply) { handlers.onReply(reply); },
                    [handlers](rx::error_ptr e) { handlers.onError(e); }, [handlers] { handlers.onCompleted(); });
            });
        }
    });
}

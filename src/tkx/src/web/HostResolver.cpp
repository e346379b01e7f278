/*
 * Resolves a host name to IPv4 addresses through c-ares, one channel and one detached worker
 * thread per subscription. The subscribing thread creates the channel and starts the query, then
 * hands both to the worker, which drives the sockets until the callback sets `done`, the deadline
 * passes or `cancelled` is raised. The shared AresState links the callback, the worker and the
 * cancellation action. The worker destroys the channel before it reports a result or an error to
 * the subscriber.
 */
#include "web/HostResolver.h"

#include "common/mask_host_names.h"

#include <ares.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "winshim/winsock.h"

namespace {

// One lookup. The channel belongs to the worker thread once the worker has started: c-ares
// channels are not thread-safe, so the cancellation action and the time-out only raise
// `cancelled`, and the worker cancels and destroys the channel itself.
struct AresState {
    ares_channel channel = nullptr;
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    // Needs no lock: the callback fills it either before the worker starts or on the worker
    // itself, which reads it only after the loop.
    std::vector<std::string> addresses;

    ~AresState() {
        // Raised before ares_cancel, because that call runs the callback of a pending query, which
        // must then ignore its result.
        cancelled = true;
        if (channel) {
            ares_cancel(channel);
            ares_destroy(channel);
            channel = nullptr;
        }
    }
};

void onAresHostResult(void* arg, int status, int /*timeouts*/, hostent* host) {
    auto* state = static_cast<AresState*>(arg);
    if (state->cancelled) {
        spdlog::debug("DNS callback ignored (cancelled)");
    } else if (status == ARES_SUCCESS && host && host->h_addr_list) {
        for (char** p = host->h_addr_list; *p; ++p) {
            char text[22] = {};
            if (inet_ntop(AF_INET, *p, text, sizeof text)) state->addresses.emplace_back(text);
        }
        spdlog::debug("c-ares resolved {} addresses", state->addresses.size());
    } else {
        spdlog::error("c-ares resolution failed: {}", ares_strerror(status));
    }
    // Set on success, failure and cancellation alike; a failed lookup is recognised later by its
    // empty address list.
    state->done = true;
}

void ensureLibrary() {
    // The static initialiser runs once, even when several threads subscribe at the same time.
    static const int init = ares_library_init(ARES_LIB_INIT_ALL);
    (void)init;
}

void destroyChannel(AresState& state) {
    if (!state.channel) return;
    ares_cancel(state.channel);
    ares_destroy(state.channel);
    state.channel = nullptr;
}

void runWorker(std::shared_ptr<AresState> state, rx::subscriber<std::vector<std::string>> subscriber, std::string host,
               int timeoutMs) {
    // A steady clock keeps the time-out unaffected by changes to the system time. With timeoutMs 0
    // the first pass fails unless the callback has already run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!state->done && !state->cancelled) {
        if (std::chrono::steady_clock::now() >= deadline) {
            spdlog::debug("c-ares DNS timeout for {}", maskHostNames(host));
            // Must precede destroyChannel, which makes c-ares call back for the pending query.
            state->cancelled = true;
            destroyChannel(*state);
            if (subscriber.is_subscribed())
                subscriber.on_error(std::make_exception_ptr(std::runtime_error("DNS resolution timeout")));
            return;
        }
        fd_set readers;
        fd_set writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int nfds = ares_fds(state->channel, &readers, &writers);
        if (nfds > 0) {
            // The 50 ms cap bounds how late a cancellation or the deadline is noticed.
            // ares_process also runs when no socket became ready, since c-ares handles its own
            // retries and time-outs there.
            timeval tv{0, 50 * 1000};
            select(nfds, &readers, &writers, nullptr, &tv);
            ares_process(state->channel, &readers, &writers);
        } else {
            // With no socket to wait on, a short sleep keeps the loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    destroyChannel(*state);
    // A cancelled lookup ends silently, with neither a value nor an error.
    if (state->cancelled || !subscriber.is_subscribed()) return;
    if (state->addresses.empty()) {
        subscriber.on_error(std::make_exception_ptr(std::runtime_error("DNS resolved to 0 addresses")));
        return;
    }
    subscriber.on_next(state->addresses);
    if (subscriber.is_subscribed()) subscriber.on_completed();
}

}  // namespace

rx::observable<std::vector<std::string>> resolveHost(const std::string& host, int timeoutMs,
                                                     const std::string& servers) {
    return rx::observable<>::create<std::vector<std::string>>(
        [host, timeoutMs, servers](rx::subscriber<std::vector<std::string>> subscriber) {
            if (!subscriber.is_subscribed()) return;
            ensureLibrary();
            auto state = std::make_shared<AresState>();
            subscriber.add([state] {
                spdlog::debug("DNS resolution cancelled (c-ares)");
                state->cancelled = true;
            });
            if (ares_init(&state->channel) != ARES_SUCCESS) {
                state->channel = nullptr;
                spdlog::debug("ares_init failed");
                if (subscriber.is_subscribed())
                    subscriber.on_error(std::make_exception_ptr(std::runtime_error("Failed to initialize c-ares")));
                return;
            }
            if (!servers.empty()) ares_set_servers_ports_csv(state->channel, servers.c_str());
            // The callback can run inside this call, for instance when the host is an address
            // literal; the worker then finds `done` set and skips its loop. The raw state pointer
            // stays valid because this function and then the worker hold shares.
            ares_gethostbyname(state->channel, host.c_str(), AF_INET, onAresHostResult, state.get());
            spdlog::debug("c-ares DNS query started for {}", maskHostNames(host));
            std::thread(runWorker, state, subscriber, host, timeoutMs).detach();
        });
}

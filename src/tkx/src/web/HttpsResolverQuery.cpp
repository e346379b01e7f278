// queryHttpsResolver: one DoH or DoJ request driven on libcurl's multi interface.
#include "web/ResolverRace.h"

#include "common/requests.h"
#include "web/DnsMessages.h"
#include "web/SharedCaStore.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// The libcurl objects of one request and what they point into. Freed once, by the last
// holder: the request's thread, or a removal thread that outlived its wait.
struct RequestHandles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolveList = nullptr;
    bool added = false;
    std::vector<uint8_t> body;
    std::string response;
    bool tooBig = false;
    SharedCaStore caStore;  // the trust store the request's TLS context verifies against

    ~RequestHandles() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
        if (resolveList) curl_slist_free_all(resolveList);
        if (multi) curl_multi_cleanup(multi);
    }
};

// The removal of the easy handle from the multi handle, which can block in a TLS
// shutdown: run apart and waited for at most 100 ms. The removal thread holds a share
// of the handles, so they stay alive for as long as it uses them.
struct Removal {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    CURLMcode result = CURLM_OK;
};

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* h = static_cast<RequestHandles*>(userdata);
    const size_t n = size * count;
    // libcurl checks its size limit only against an announced length; a body without
    // one (chunked, or read until close) is bounded here.
    if (h->response.size() + n > size_t(kMaxResolverResponse)) {
        h->tooBig = true;
        return 0;
    }
    h->response.append(data, n);
    return n;
}

CURLcode useStore(CURL*, void* sslContext, void* store) {
    useSharedCaStore(sslContext, static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

void cleanup(std::shared_ptr<RequestHandles>& handles) {
    if (!handles) return;
    if (handles->added && handles->multi && handles->easy) {
        curl_easy_setopt(handles->easy, CURLOPT_TIMEOUT_MS, 1L);
        curl_easy_setopt(handles->easy, CURLOPT_CONNECTTIMEOUT_MS, 1L);
        curl_easy_setopt(handles->easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(handles->easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handles->easy, CURLOPT_FORBID_REUSE, 1L);
        auto removal = std::make_shared<Removal>();
        std::thread remover([handles, removal] {
            const CURLMcode rc = curl_multi_remove_handle(handles->multi, handles->easy);
            std::lock_guard<std::mutex> lock(removal->mutex);
            removal->result = rc;
            removal->finished = true;
            removal->cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(removal->mutex);
        const bool finished =
            removal->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return removal->finished; });
        lock.unlock();
        if (finished) {
            remover.join();
            if (removal->result != CURLM_OK)
                spdlog::warn("curl_multi_remove_handle failed: {}", curl_multi_strerror(removal->result));
        } else {
            spdlog::warn("curl_multi_remove_handle timeout, detaching thread");
            remover.detach();
        }
        handles->added = false;
    }
    handles.reset();
}

}  // namespace

rx::observable<std::string> queryHttpsResolver(ResolverEntry entry, int timeoutMs, const std::string& caBundlePath) {
    return rx::observable<>::create<std::string>([entry, timeoutMs, caBundlePath](rx::subscriber<std::string> s) {
        // The handles are released on this thread when the request ends, whatever ends it:
        // a cancellation from another thread only makes the loop below stop.
        auto handles = std::make_shared<RequestHandles>();
        auto fail = [&](const std::string& message) {
            cleanup(handles);
            if (s.is_subscribed()) s.on_error(std::make_exception_ptr(std::runtime_error(message)));
        };

        handles->multi = curl_multi_init();
        if (!handles->multi) return fail("multi curl cannot be initialized!");

        const std::string url =
            entry.kind == ResolverEntry::DoJ
                ? fmt::format("https://{}:{}{}?name={}&type=TXT", entry.host, entry.port, entry.path, entry.txtRecord)
                : fmt::format("https://{}:{}{}", entry.host, entry.port, entry.path);
        try {
            handles->easy = requests::createEasyHandle(url, timeoutMs);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        CURL* easy = handles->easy;
        if (!caBundlePath.empty()) {
            // The queries of a discovery share one store of the bundle; libcurl would read
            // and parse the file again for each of them.
            handles->caStore = sharedCaStore(caBundlePath);
            if (handles->caStore) {
                curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
                curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useStore);
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, handles->caStore.get());
            } else {
                curl_easy_setopt(easy, CURLOPT_CAINFO, caBundlePath.c_str());
            }
        }

        if (entry.kind == ResolverEntry::DoJ) {
            handles->headers = curl_slist_append(nullptr, "Accept: application/dns-json");
            if (!handles->headers) return fail("Failed to create headers");
        } else {
            if (entry.txtRecord.empty()) return fail("txtRecord is empty");
            handles->headers = curl_slist_append(nullptr, "Content-Type: application/dns-message");
            curl_slist* more =
                handles->headers ? curl_slist_append(handles->headers, "Accept: application/dns-message") : nullptr;
            if (!more) return fail("Failed to create headers");
            handles->headers = more;
            try {
                handles->body = buildDnsQuery(entry.txtRecord, 16);
            } catch (const std::exception& e) {
                return fail(e.what());
            }
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, handles->body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(handles->body.size()));
        }
        if (!entry.ip.empty()) {
            handles->resolveList =
                curl_slist_append(nullptr, fmt::format("{}:{}:{}", entry.host, entry.port, entry.ip).c_str());
            curl_easy_setopt(easy, CURLOPT_RESOLVE, handles->resolveList);
        }
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxResolverResponse));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles->headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, handles.get());

        const CURLMcode added = curl_multi_add_handle(handles->multi, easy);
        if (added != CURLM_OK)
            return fail(fmt::format("Failed to add to multi handle: {}", curl_multi_strerror(added)));
        handles->added = true;
        // A cancellation wakes the wait below at once rather than at its next timeout, so
        // that the thread is free again without delay.
        std::weak_ptr<RequestHandles> weak = handles;
        s.add([weak] {
            if (auto h = weak.lock()) curl_multi_wakeup(h->multi);
        });

        int running = 1;
        while (running > 0) {
            if (!s.is_subscribed()) break;
            const CURLMcode rc = curl_multi_perform(handles->multi, &running);
            if (rc != CURLM_OK) return fail(fmt::format("curl_multi_perform failed: {}", curl_multi_strerror(rc)));
            if (running > 0 && s.is_subscribed()) {
                const CURLMcode prc = curl_multi_poll(handles->multi, nullptr, 0, std::min(timeoutMs, 1000), nullptr);
                if (prc != CURLM_OK) spdlog::warn("curl_multi_poll failed: {}", curl_multi_strerror(prc));
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(handles->multi, &left)) {
                if (!s.is_subscribed()) break;
                if (msg->msg != CURLMSG_DONE) continue;
                const CURLcode result = msg->data.result;
                if (result != CURLE_OK) {
                    const CURLcode shown = handles->tooBig ? CURLE_FILESIZE_EXCEEDED : result;
                    const char* text = curl_easy_strerror(shown);
                    return fail(fmt::format("ERROR - {}", text ? text : "unknown error"));
                }
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                if (handles->response.empty()) return fail(fmt::format("EMPTY - HTTP {}, no response data", status));
                std::string body = std::move(handles->response);
                cleanup(handles);
                if (s.is_subscribed()) s.on_next(std::move(body));
                if (s.is_subscribed()) s.on_completed();
                return;
            }
        }
        if (s.is_subscribed()) fail("Request finished without result");
        else cleanup(handles);
    });
}

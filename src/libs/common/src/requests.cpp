#include "common/requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/mask_host_names.h"
#include "kept_connections.h"
#include "server_keep_alive.h"

namespace requests {

namespace {

std::mutex caBundleMutex;
std::string& caBundle() {
    static std::string path;
    return path;
}

std::string currentCaBundle() {
    std::lock_guard<std::mutex> lock(caBundleMutex);
    return caBundle();
}

// Everything one transfer holds, released in this order on every path: the easy handle
// leaves the channel's multi handle, then the header list, the resolve list, the form, the easy
// handle and the body go, and the channel goes back to the pool with the connection it keeps.
struct Transfer {
    std::unique_ptr<detail::Channel> channel;
    CURL* easy = nullptr;
    bool added = false;
    bool started = false;  // libcurl has read the resolve list (the first turn ran)
    bool usable = true;    // false after an error of the multi handle itself
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    curl_mime* form = nullptr;
    std::string body;
    // What the channel holds afterwards, once the transfer started.
    std::string place, pins;
    std::vector<std::string> pinnedAt;
    detail::TransferEnd end;  // read when the transfer ended; none when it did not
    // The "Keep-Alive" timeout of the last response's headers (a redirect's or an interim
    // response's are followed by the final one's), the shortest when it names several.
    std::optional<std::chrono::seconds> keepAlive;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (added) curl_multi_remove_handle(channel->multi, easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(resolve);
        curl_mime_free(form);
        if (easy) curl_easy_cleanup(easy);
        std::string().swap(body);
        if (channel && started) detail::keepConnection(*channel, place, pins, std::move(pinnedAt), end);
        detail::returnChannel(std::move(channel), usable);
    }
};

curl_slist* append(curl_slist* list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();  // `list` stays with its owner
    return grown;
}

bool succeeded(long status) { return (status >= 200 && status <= 299) || status == 304; }

std::size_t readHeader(char* data, std::size_t size, std::size_t count, Transfer* transfer) {
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) transfer->keepAlive.reset();  // a new response begins
    else if (auto timeout = detail::keepAliveTimeout(line))
        transfer->keepAlive = transfer->keepAlive ? std::min(*transfer->keepAlive, *timeout) : *timeout;
    return size * count;
}

CurlException multiError(CURLMcode code) {
    return CurlException(maskHostNames(std::string("curl_multi error: ") + curl_multi_strerror(code)));
}

}  // namespace

void setCaBundlePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(caBundleMutex);
    if (&path != &caBundle()) caBundle() = path;
}

CURL* createEasyHandle(const std::string& url, int timeoutMs) {
    CURL* easy = curl_easy_init();
    if (!easy) throw std::runtime_error("Cannot create curl easy handle!");
    curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_NONE));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 3L);
    return easy;
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, std::string* body) {
    body->append(data, size * count);
    return size * count;
}

void perform(const Request& request, const rx::subscriber<std::string>& subscriber) {
    const auto started = std::chrono::steady_clock::now();
    Transfer transfer;
    try {
        // libcurl's own reading of the URL, the one the transfer makes: the place compared, the
        // resolve entry and the connection libcurl picks agree however the URL is spelt.
        const UrlParts parts = parseUrl(request.url);
        transfer.place = detail::placeOf(parts);
        for (size_t i = 0; i < request.resolveAddresses.size(); ++i)
            transfer.pins += (i ? "," : "") + request.resolveAddresses[i];
        transfer.channel = detail::takeChannel(transfer.place, transfer.pins);
        transfer.easy = createEasyHandle(request.url, request.timeoutMs);
        CURL* easy = transfer.easy;
        detail::Channel& channel = *transfer.channel;
        // A new connection resumes a TLS session that an earlier transfer to the host began.
        curl_easy_setopt(easy, CURLOPT_SHARE, detail::tlsSessions());
        if (detail::needsOwnConnection(channel, transfer.place, transfer.pins, request.repeatable))
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);

        // Without a bundle of its own the program trusts the system's store: an empty
        // file name would make libcurl fail every TLS transfer.
        const std::string bundle = request.caBundlePath.empty() ? currentCaBundle() : request.caBundlePath;
        if (!bundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());

        // The connection stays open for the next request (HTTP keep-alive).
        for (const auto& [name, value] : request.headers)
            transfer.headers = append(transfer.headers, name + ": " + value);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

        // Addresses an earlier transfer of the channel pinned leave its name cache first, so
        // that a request without pins resolves the name itself.
        for (const std::string& hostPort : channel.pinnedAt)
            transfer.resolve = append(transfer.resolve, "-" + hostPort);
        if (!request.resolveAddresses.empty()) {
            const std::string hostPort = pinnedHostPort(parts, request.url);
            transfer.resolve = append(transfer.resolve, resolveEntry(hostPort, transfer.pins));
            transfer.pinnedAt.push_back(hostPort);
        }
        if (transfer.resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve);

        const std::string& method = request.method;
        auto setBody = [&] {
            // libcurl reads the bytes from the request itself during the transfer.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        };
        if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            setBody();
        } else if (method == "PUT") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            setBody();
        } else if (method == "DELETE") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
            if (!request.body.empty()) setBody();
        } else if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            throw CurlException("Unsupported HTTP method: " + method);
        }

        if (!request.filePath.empty() && (method == "POST" || method == "PUT")) {
            transfer.form = curl_mime_init(easy);
            if (!transfer.form) throw std::bad_alloc();
            curl_mimepart* part = curl_mime_addpart(transfer.form);
            if (!part) throw std::bad_alloc();
            curl_mime_name(part, "file");
            // An unreadable file fails the transfer itself, with libcurl's read error.
            curl_mime_filedata(part, request.filePath.c_str());
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form);
        }

        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.body);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &readHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);

        CURLM* multi = channel.multi;
        if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
            transfer.usable = false;
            throw multiError(added);
        }
        transfer.added = true;

        int running = 1;
        while (running > 0 && subscriber.is_subscribed()) {
            CURLMcode code = curl_multi_perform(multi, &running);
            transfer.started = true;
            // Returns as soon as a socket is ready; 50 ms bounds how late an unsubscription is seen.
            if (code == CURLM_OK && running > 0 && subscriber.is_subscribed())
                code = curl_multi_poll(multi, nullptr, 0, 50, nullptr);
            if (code != CURLM_OK) {
                transfer.usable = false;
                throw multiError(code);
            }

            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) {
                    if (!subscriber.is_subscribed()) return;
                    continue;
                }
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                // What stays for the next transfer: asked while the handle is still in the
                // multi handle, whose connection cache holds the connection.
                detail::TransferEnd& end = transfer.end;
                curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &end.socket);
                char* text = nullptr;
                if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &text) == CURLE_OK && text) end.peer = text;
                text = nullptr;
                if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &text) == CURLE_OK && text) {
                    try {
                        end.place = detail::placeOf(text);
                    } catch (const CurlException&) {  // no place: the channel keeps no connection
                    }
                }
                long version = 0, connects = 0;
                curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
                end.multiplexed = version >= CURL_HTTP_VERSION_2_0;
                curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
                end.madeConnection = connects > 0;
                if (transfer.keepAlive) detail::learnKeepAlive(transfer.place, *transfer.keepAlive);
                if (!subscriber.is_subscribed()) return;
                const CURLcode result = message->data.result;
                if (result == CURLE_OPERATION_TIMEDOUT) {
                    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count();
                    throw TimeoutException(fmt::format("timeout for url: {}, with elapsed time {} ms",
                                                       maskHostNames(request.url), static_cast<long long>(elapsed)));
                }
                if (result != CURLE_OK)
                    throw CurlException(
                        maskHostNames("Network error for URL: " + request.url + " - " + curl_easy_strerror(result)));
                if (!succeeded(status)) {
                    const auto code32 = static_cast<std::int32_t>(status);
                    throw HttpException(httpErrorText(request, code32, transfer.body), code32, transfer.body);
                }
                subscriber.on_next(std::move(transfer.body));
                if (subscriber.is_subscribed()) subscriber.on_completed();
                return;
            }
        }
        if (subscriber.is_subscribed())
            throw CurlException(maskHostNames(
                "Request incomplete - multi_perform loop ended without completion message for URL: " + request.url));
    } catch (...) {
        // Set-up errors keep their own type and text; transfer errors are the family above.
        // An abandoned transfer delivers nothing.
        if (subscriber.is_subscribed()) subscriber.on_error(std::current_exception());
    }
}

rx::observable<std::string> request(Request request) {
    auto kept = std::make_shared<const Request>(std::move(request));
    return rx::observable<>::create<std::string>([kept](rx::subscriber<std::string> subscriber) {
        const std::shared_ptr<const Request> request = kept;  // alive for the whole transfer
        try {
            perform(*request, subscriber);
        } catch (...) {
            subscriber.on_error(std::current_exception());
        }
    });
}

rx::observable<std::string> request(std::string url, std::string body, std::string filePath, Headers headers,
                                    std::int32_t timeoutMs, std::string method,
                                    std::vector<std::string> resolveAddresses, std::string caBundlePath) {
    const bool repeatable = method != "POST";
    return request(Request{std::move(url), std::move(body), std::move(filePath), std::move(headers), timeoutMs,
                           std::move(method), std::move(resolveAddresses), std::move(caBundlePath), repeatable});
}

rx::observable<std::string> get(std::string url, Headers headers, std::int32_t timeoutMs,
                                std::vector<std::string> resolveAddresses) {
    return request(std::move(url), {}, {}, std::move(headers), timeoutMs, "GET", std::move(resolveAddresses));
}

rx::observable<std::string> post(std::string url, std::string body, Headers headers, std::int32_t timeoutMs,
                                 std::vector<std::string> resolveAddresses) {
    return request(std::move(url), std::move(body), {}, std::move(headers), timeoutMs, "POST",
                   std::move(resolveAddresses));
}

rx::observable<std::string> postFile(std::string url, std::string filePath, Headers headers, std::int32_t timeoutMs,
                                     std::vector<std::string> resolveAddresses) {
    return request(std::move(url), {}, std::move(filePath), std::move(headers), timeoutMs, "POST",
                   std::move(resolveAddresses));
}

}  // namespace requests

/*
 * The parts of the pipeline that do not depend on the record type: fetching a raw reply, keeping
 * it in the cache and logging the outcome. The getter templates in the header chain them: webRead
 * delivers the text, the parser turns it into a record, and store runs only once the parser has
 * accepted the text. Failures pass through a log helper and then travel on to the subscriber,
 * except where logFallback permits an answer from the cache. Host names in logged error texts are
 * masked first.
 */
#include "repository/FetchPipeline.h"

#include "common/mask_host_names.h"
#include "web/WebExecuter.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <mutex>
#include <stdexcept>

namespace {

std::string maskedError(rx::error_ptr e) { return maskHostNames(rx::what(e)); }

}  // namespace

// Compares the whole endpoint name, so "wg" matches but a longer name that merely starts with it
// does not.
bool FetchPipeline::emptyIsError(const std::string& endpoint) {
    static const std::array<const char*, 6> kRequired = {"account", "web-token", "hosts-win",
                                                         "wg",      "obfs/xray", "obfs/t2s"};
    for (const char* e : kRequired)
        if (endpoint == e) return true;
    return false;
}

rx::observable<std::string> FetchPipeline::webRead(std::string body, const std::string& group,
                                                   const std::string& key) const {
    auto read = web_->read(group, key, std::move(body));
    if (inLine_) return read;
    // Each subscription gets a worker thread of its own for the blocking request.
    return read.subscribe_on(rx::serialize_new_thread());
}

// The copy shares the same sources and executer; only its flag differs, so requests built from the
// original keep their own worker threads.
FetchPipeline FetchPipeline::inLine() const {
    FetchPipeline copy = *this;
    copy.inLine_ = true;
    return copy;
}

void FetchPipeline::store(IDataSource& cache, const std::string& group, const std::string& key,
                          const std::string& text) {
    // One mutex for the whole process, not one per pipeline, because copies made by inLine() write
    // to the same cache. It is held across both the comparison and the write, so no other store
    // slips in between.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // A reply that equals the stored one is already stored: the service mostly answers as it did
    // before, and each write rewrites (and syncs) the whole file while the other stores wait. (An
    // empty reply is written all the same: a missing entry reads empty too.)
    if (!text.empty() && cache.read(group, key, std::string()).as_blocking().first() == text) return;
    cache.write(group, key, text);
}

FetchPipeline::FetchPipeline(std::shared_ptr<IDataSource> web, std::shared_ptr<IDataSource> cache,
                             std::shared_ptr<WebExecuter> executer)
    : web_(std::move(web)), cache_(std::move(cache)), executer_(std::move(executer)) {
    // Tests the members, since the parameters have already been moved from.
    if (!web_ || !cache_ || !executer_)
        throw std::invalid_argument("the fetch pipeline needs the web, the cache and the web executer");
}

void FetchPipeline::logSuccess(const std::string& key, const WebExecuter& executer) {
    const std::string domain = executer.currentDomain();
    spdlog::info("[tkx.web] {}", fmt::format("/{} ok, to {}", key, maskHostNames(domain)));
}

void FetchPipeline::logRemoteError(const std::string& key, rx::error_ptr e) {
    // LogoutException derives from std::exception, so its handler has to come first or a logout
    // would be logged as an ordinary error.
    try {
        std::rethrow_exception(e);
    } catch (const LogoutException&) {
        spdlog::warn("[tkx.web] /{} LogoutException in remoteGetter", key);
    } catch (const std::exception& ex) {
        spdlog::warn("[tkx.web] {} error: {}", key, maskHostNames(ex.what()));
    } catch (...) {
        spdlog::warn("[tkx.web] {} UNKNOWN non-std exception!", key);
    }
}

void FetchPipeline::logStoringError(const std::string& key, rx::error_ptr e) {
    spdlog::warn("[tkx.web] {} error occured: {}", key, maskedError(e));
}

bool FetchPipeline::logFallback(const std::string& key, rx::error_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const LogoutException&) {
        spdlog::warn("[tkx.web] /{} caused LogoutException — rethrowing", key);
        // False makes fallbackGetter pass the error on, so a finished session is not hidden behind
        // cached data.
        return false;
    } catch (const std::exception& ex) {
        spdlog::warn("[tkx.web] /{} std::exception: {}", key, maskHostNames(ex.what()));
    } catch (...) {
        spdlog::warn("[tkx.web] /{} unknown (non-std) exception — this may cause issues!", key);
    }
    spdlog::warn("[tkx.web] /{} error occured: {}, switching to the local data source.", key, maskedError(e));
    return true;
}

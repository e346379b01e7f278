// How the repository obtains one endpoint's reply in one request mode: from the local cache,
// from the web (on a worker thread of its own, or in line on the subscribing thread), from the
// web with the reply stored, or from the web falling back to the cache. Every call builds a cold observable that emits
// one parsed record or fails; each subscription repeats the whole work.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "repository/LogoutException.h"
#include "repository/MissingCacheEntry.h"
#include "repository/RequestMode.h"
#include "rx/rx.h"
#include "web/IDataSource.h"
#include "web/WebExecuter.h"

// The web answered with an empty body where the cache holds a better answer.
class EmptyReply : public std::runtime_error {
 public:
    EmptyReply() : std::runtime_error("empty reply") {}
};

class FetchPipeline {
 public:
    template <class T>
    using Parser = std::function<T(const std::string&)>;

    // `executer` names the API domain in the log; all three are required (std::invalid_argument).
    FetchPipeline(std::shared_ptr<IDataSource> web, std::shared_ptr<IDataSource> cache,
                  std::shared_ptr<WebExecuter> executer);

    // The same pipeline whose web requests run in line, on the thread that subscribes, instead
    // of on a worker thread of their own each: observables combined from it send their requests
    // one after another, each on the connection the one before it kept.
    FetchPipeline inLine() const;

    // Throws std::domain_error "not implemented" for a mode outside 0..3.
    template <class T>
    rx::observable<T> getFromSource(std::string body, const std::string& group, const std::string& key,
                                    const Parser<T>& parser, int mode) const {
        switch (mode) {
            case int(RequestMode::LocalOnly):
                return localGetter(std::move(body), group, key, parser);
            case int(RequestMode::RemoteOnly):
                return remoteGetter(std::move(body), group, key, parser);
            case int(RequestMode::RemoteAndStore):
                return cachingRemoteGetter(std::move(body), group, key, parser);
            case int(RequestMode::RemoteOrLocal):
                return fallbackGetter(std::move(body), group, key, parser);
            default:
                throw std::domain_error("not implemented");
        }
    }

    // The cached text, parsed. A missing entry fails with MissingCacheEntry for the
    // endpoints whose default record would pass for real data (see emptyIsError).
    template <class T>
    rx::observable<T> localGetter(std::string body, const std::string& group, const std::string& key,
                                  const Parser<T>& parser) const {
        return cache_->read(group, key, std::move(body)).map([parser, key](const std::string& text) {
            if (text.empty() && emptyIsError(key)) throw MissingCacheEntry(key);
            return parser(text);
        });
    }

    template <class T>
    rx::observable<T> remoteGetter(std::string body, const std::string& group, const std::string& key,
                                   const Parser<T>& parser) const {
        return webRead(std::move(body), group, key)
            .map([parser, key, executer = executer_](const std::string& text) {
                T record = parser(text);
                logSuccess(key, *executer);
                return record;
            })
            .on_error_resume_next([key](rx::error_ptr e) {
                logRemoteError(key, e);
                return rx::observable<>::error<T>(e);
            });
    }

    // Stores the raw reply after the parser accepted it. An empty reply replaces the stored one
    // only where it is a real answer (see emptyIsError); elsewhere the stored one stays.
    template <class T>
    rx::observable<T> cachingRemoteGetter(std::string body, const std::string& group, const std::string& key,
                                          const Parser<T>& parser) const {
        return storingGetter(std::move(body), group, key, parser, false);
    }

    // As cachingRemoteGetter; any failure but a logout is answered from the cache, and so is an
    // empty reply where an empty one is no answer.
    template <class T>
    rx::observable<T> fallbackGetter(std::string body, const std::string& group, const std::string& key,
                                     const Parser<T>& parser) const {
        FetchPipeline self = *this;
        return storingGetter(body, group, key, parser, true)
            .on_error_resume_next([self, body, group, key, parser](rx::error_ptr e) -> rx::observable<T> {
                if (!logFallback(key, e)) return rx::observable<>::error<T>(e);
                return self.localGetter(body, group, key, parser);
            });
    }

    IDataSource& cache() const { return *cache_; }

    // "account", "web-token", "hosts-win", "wg", "obfs/xray" and "obfs/t2s": their empty form
    // would pass for an unpaid account, no locations, no tunnel template or an MTU of 0. Every
    // other endpoint's empty reply is a valid answer (no AmneziaWG ports, no extra Xray
    // ports, no texts, an empty country list), stored and read back like any other.
    static bool emptyIsError(const std::string& endpoint);

 private:
    template <class T>
    rx::observable<T> storingGetter(std::string body, const std::string& group, const std::string& key,
                                    const Parser<T>& parser, bool emptyIsFailure) const {
        auto cache = cache_;
        return webRead(std::move(body), group, key)
            .map([cache, parser, group, key, emptyIsFailure, executer = executer_](const std::string& text) {
                const bool noAnswer = text.empty() && emptyIsError(key);
                if (noAnswer && emptyIsFailure) throw EmptyReply();
                T record = parser(text);
                if (!noAnswer) store(*cache, group, key, text);
                logSuccess(key, *executer);
                return record;
            })
            .on_error_resume_next([key](rx::error_ptr e) {
                logStoringError(key, e);
                return rx::observable<>::error<T>(e);
            });
    }

    rx::observable<std::string> webRead(std::string body, const std::string& group, const std::string& key) const;
    // One store at a time: parallel writers of the one cache file would wait on its lock file.
    // The stored text is left alone when it equals `text`.
    static void store(IDataSource& cache, const std::string& group, const std::string& key, const std::string& text);

    static void logSuccess(const std::string& key, const WebExecuter& executer);
    static void logRemoteError(const std::string& key, rx::error_ptr e);
    static void logStoringError(const std::string& key, rx::error_ptr e);
    // Logs the fallback's lines; false for a logout, which is passed on instead.
    static bool logFallback(const std::string& key, rx::error_ptr e);

    std::shared_ptr<IDataSource> web_;
    std::shared_ptr<IDataSource> cache_;
    std::shared_ptr<WebExecuter> executer_;
    bool inLine_ = false;
};

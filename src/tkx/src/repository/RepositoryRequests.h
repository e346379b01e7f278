// The repository's request builders: the account record and the Config combined from their
// endpoints, the translations and country lists, the refresh of everything, and the two
// behaviour subjects through which the latest account record and Config are published on
// the GUI thread. Holds nothing tied to a thread, so worker threads may keep it alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/Config.h"
#include "repository/AccountInfo.h"
#include "repository/FetchPipeline.h"
#include "repository/GeoResponse.h"
#include "repository/TranslationsResponse.h"

class ISettingsRepository;
class WebExecuter;

class RepositoryRequests : public std::enable_shared_from_this<RepositoryRequests> {
 public:
    RepositoryRequests(std::shared_ptr<WebExecuter> webExecuter, std::shared_ptr<ISettingsRepository> settings,
                       std::shared_ptr<IDataSource> webSource, std::shared_ptr<IDataSource> cacheSource);

    // How an operation's web requests go out: all at once, each on a worker thread (and so a
    // connection) of its own, for what the user waits for; or one after another on the
    // subscribing thread, each on the connection the one before it kept, for work in the
    // background. Either way the same requests, combined in the same order.
    enum class Dispatch { Parallel, InLine };

    rx::observable<AccountInfo> accountInfo(RequestMode mode, Dispatch dispatch = Dispatch::Parallel);
    rx::observable<Config> config(RequestMode mode, Dispatch dispatch = Dispatch::Parallel);
    rx::observable<TranslationsResponse> translations(RequestMode mode, Dispatch dispatch = Dispatch::Parallel);
    rx::observable<GeoResponse> geo(const std::string& endpoint, RequestMode mode);
    // The cached list of `endpoint`, else the baseline file `baselineName`; only
    // well-formed CIDR texts.
    rx::observable<std::vector<std::string>> cidrs(const std::string& endpoint, const std::string& baselineName);
    rx::observable<bool> refreshData(RequestMode mode, Dispatch dispatch = Dispatch::Parallel);
    // The text that `field` selects in the translations of the current short language.
    rx::observable<std::string> text(std::string TranslationTexts::*field, const char* warning);

    rx::observable<std::optional<AccountInfo>> accountInfoUpdates() const;
    rx::observable<std::optional<Config>> configUpdates() const;
    // GUI thread: publications still on their way are dropped and both streams go back to
    // their empty value.
    void resetUpdates();
    // Called on the GUI thread with each Config from the web that has locations.
    void setRemoteConfigHandler(std::function<void(const Config&)> handler);

    IDataSource& cache() const { return pipeline_.cache(); }

 private:
    // The body of every endpoint request: the token and the client information.
    std::string requestBody(RequestMode mode) const;
    void publishAccount(const AccountInfo& info);
    void publishConfig(const Config& config, RequestMode mode);

    std::shared_ptr<WebExecuter> webExecuter_;
    std::shared_ptr<ISettingsRepository> settings_;
    const FetchPipeline& pipeline(Dispatch dispatch) const {
        return dispatch == Dispatch::InLine ? inLinePipeline_ : pipeline_;
    }

    FetchPipeline pipeline_;
    FetchPipeline inLinePipeline_;
    rx::subjects::behavior<std::optional<AccountInfo>> accountSubject_{std::nullopt};
    rx::subjects::behavior<std::optional<Config>> configSubject_{std::nullopt};
    std::atomic<std::uint64_t> generation_{0};
    std::mutex handlerMutex_;
    std::function<void(const Config&)> remoteConfigHandler_;
};

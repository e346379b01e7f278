/*
 * Turns endpoint replies into the account record, the Config, the translations and the address
 * lists. Dispatch picks one of two pipelines, and the mode tells that pipeline whether to use the
 * web or the cache. Combined account records and Configs pass through a tap that republishes them
 * on the main thread into two behaviour subjects. A generation counter, shared by the publishing
 * steps and resetUpdates, discards records still on their way when a reset comes. The object has
 * to be owned by a shared_ptr, because its streams keep it alive through shared_from_this.
 */
#include "repository/RepositoryRequests.h"

#include "repository/AccountInfoBuilder.h"
#include "repository/ConfigBuilder.h"
#include "repository/CountryLists.h"
#include "repository/ReplyParsers.h"
#include "settings/ISettingsRepository.h"
#include "web/RequestParams.h"
#include "web/WebExecuter.h"

#include <spdlog/spdlog.h>
#include <QtGlobal>

// The pipelines are built from webExecuter_ and from each other, so the class must go on declaring
// webExecuter_, pipeline_ and inLinePipeline_ in this order.
RepositoryRequests::RepositoryRequests(std::shared_ptr<WebExecuter> webExecuter,
                                       std::shared_ptr<ISettingsRepository> settings,
                                       std::shared_ptr<IDataSource> webSource, std::shared_ptr<IDataSource> cacheSource)
    : webExecuter_(std::move(webExecuter)),
      settings_(std::move(settings)),
      pipeline_(std::move(webSource), std::move(cacheSource), webExecuter_),
      inLinePipeline_(pipeline_.inLine()) {}

std::string RepositoryRequests::requestBody(RequestMode mode) const {
    // The cache ignores the body: reading the token and the client facts would be wasted.
    if (mode == RequestMode::LocalOnly) return std::string();
    // The token is read when the request is built, not when it is subscribed to. An observable
    // kept across a change of token still sends the old one.
    return RequestParams(settings_->token()).addClientInfo(*webExecuter_).toJson();
}

rx::observable<AccountInfo> RepositoryRequests::accountInfo(RequestMode mode, Dispatch dispatch) {
    auto self = shared_from_this();
    const int m = int(mode);
    const FetchPipeline& source = pipeline(dispatch);
    auto account =
        source.getFromSource<AccountInfoResponse>(requestBody(mode), "account", "account", parseAccountInfo, m);
    auto webToken =
        source.getFromSource<WebTokenResponse>(requestBody(mode), "web-token", "web-token", parseWebTokenResponse, m);
    // The stream holds the settings themselves, so the theme index is the one in force when the
    // two replies are combined, not when the call was made.
    const auto settings = settings_;
    const auto build = [settings](const AccountInfoResponse& a, const WebTokenResponse& w) {
        return buildAccountInfo(a, w, settings->themeIndex());
    };
    // zip emits once both replies are there, and an error from either ends the stream before the
    // tap, so half an account record is never published.
    return account.zip(build, webToken).tap([self](const AccountInfo& info) { self->publishAccount(info); });
}

rx::observable<Config> RepositoryRequests::config(RequestMode mode, Dispatch dispatch) {
    auto self = shared_from_this();
    const int m = int(mode);
    const FetchPipeline& source = pipeline(dispatch);
    auto hosts = source.getFromSource<HostResponse>(requestBody(mode), "hosts-win", "hosts-win", parseHostsResponse, m);
    auto wg = source.getFromSource<WgResponse>(requestBody(mode), "wg", "wg", parseWgResponse, m);
    auto awg = source.getFromSource<AWgResponse>(requestBody(mode), "awg", "awg", parseAWgResponse, m);
    auto xray = source.getFromSource<std::string>(requestBody(mode), "obfs/xray", "obfs/xray", passThroughText, m);
    auto xrayPorts = source.getFromSource<std::vector<int>>(requestBody(mode), "obfs/xray-ports", "obfs/xray-ports",
                                                            parseObfsXrayPorts, m);
    auto t2s = source.getFromSource<ObfsT2sResponse>(requestBody(mode), "obfs/t2s", "obfs/t2s", parseObfsT2SFunc, m);
    const auto settings = settings_;
    const auto executer = webExecuter_;
    // The parameters must follow the order of the zip below: hosts, then wg, awg, xray, the ports
    // and t2s. The domain is read when the replies are combined, so building the Config again from
    // the cache after a domain change picks up the new one.
    const auto build = [settings, executer](const HostResponse& h, const WgResponse& w, const AWgResponse& a,
                                            const std::string& x, const std::vector<int>& ports,
                                            const ObfsT2sResponse& t) {
        return buildConfig(h, w, a, x, ports, t, settings.get(), executer->currentDomain());
    };
    // All six replies are needed: one failing endpoint fails the whole Config and nothing is
    // published.
    return hosts.zip(build, wg, awg, xray, xrayPorts, t2s).tap([self, mode](const Config& c) {
        self->publishConfig(c, mode);
    });
}

rx::observable<TranslationsResponse> RepositoryRequests::translations(RequestMode mode, Dispatch dispatch) {
    return pipeline(dispatch).getFromSource<TranslationsResponse>(requestBody(mode), "translations", "translations",
                                                                  parseTranslationsResponse, int(mode));
}

rx::observable<GeoResponse> RepositoryRequests::geo(const std::string& endpoint, RequestMode mode) {
    return pipeline_.getFromSource<GeoResponse>(requestBody(mode), endpoint, endpoint, parseGeoResponse, int(mode));
}

namespace {

// The list goes to the privileged daemon's routes: nothing but CIDR texts passes.
std::vector<std::string> checked(const std::vector<std::string>& list, const std::string& name) {
    std::size_t dropped = 0;
    auto kept = wellFormedCidrs(list, &dropped);
    // Malformed entries cost a warning, not the list: with 3 ranges of which 1 is malformed, the
    // other 2 are returned and the count logged is 1.
    if (dropped > 0) spdlog::warn("[tkx.geo] {}: {} malformed address ranges dropped", name, dropped);
    return kept;
}

}  // namespace

rx::observable<std::vector<std::string>> RepositoryRequests::cidrs(const std::string& endpoint,
                                                                   const std::string& baselineName) {
    // Loaded only when a fallback is needed, and filtered like the cached list.
    auto baseline = [baselineName] { return checked(loadBaselineCidrs(baselineName), baselineName + ".txt"); };
    return geo(endpoint, RequestMode::LocalOnly)
        .map([baseline, endpoint](const GeoResponse& r) {
            auto list = checked(r.networks, endpoint);
            // Emptiness is tested after filtering, so a cached list of 2 malformed ranges also
            // leads to the baseline. The error branch below covers a cache read that fails.
            return list.empty() ? baseline() : list;
        })
        .on_error_resume_next([baseline](rx::error_ptr) { return rx::observable<>::just(baseline()); });
}

rx::observable<bool> RepositoryRequests::refreshData(RequestMode mode, Dispatch dispatch) {
    auto self = shared_from_this();
    // Starting from a plain value puts everything below off until subscription. The domain check
    // and the request bodies then use the state of that moment, and the work starts on the thread
    // the subscriber chose.
    return rx::observable<>::just(true)
        .flat_map([self, mode](bool) -> rx::observable<std::string> {
            const auto& executer = self->webExecuter_;
            // A cache read needs no domain, and a known one is not looked up again. If the
            // discovery fails, the error reaches the subscriber and no endpoint is asked.
            if (mode == RequestMode::LocalOnly || !executer || executer->isDomainReady())
                return rx::observable<>::just(std::string());
            return executer->discoverDomain();
        })
        .flat_map([self, mode, dispatch](const std::string&) {
            // Emits one true when all three parts have arrived. Config and account publish
            // themselves as they complete, so subscribers of the update streams may see one of
            // them even if another part then fails.
            return self->translations(mode, dispatch)
                .zip([](const TranslationsResponse&, const Config&, const AccountInfo&) { return true; },
                     self->config(mode, dispatch), self->accountInfo(mode, dispatch));
        });
}

rx::observable<std::string> RepositoryRequests::text(std::string TranslationTexts::*field, const char* warning) {
    // Fixed at the call: a later change of language does not affect a stream already made. The
    // warning text is kept as a bare pointer, so callers must pass a string that outlives the
    // stream, such as a literal.
    const std::string language = settings_->languageShort();
    return translations(RequestMode::LocalOnly).map([field, warning, language](const TranslationsResponse& r) {
        const auto it = r.translations.find(language);
        // A language without translations gives an empty text and a log line, not an error.
        if (it == r.translations.end()) {
            qWarning("%s %s", warning, language.c_str());
            return std::string();
        }
        return it->second.*field;
    });
}

rx::observable<std::optional<AccountInfo>> RepositoryRequests::accountInfoUpdates() const {
    // A new subscriber first gets the latest value, which is empty until something is published.
    // Repeated equal records are then held back, so a refresh that changes nothing stays silent.
    return accountSubject_.get_observable().distinct_until_changed();
}

rx::observable<std::optional<Config>> RepositoryRequests::configUpdates() const {
    return configSubject_.get_observable().distinct_until_changed();
}

void RepositoryRequests::resetUpdates() {
    // Raised before the empty values go out: a record queued under generation 4 then meets 5 and
    // is dropped, so it cannot bring the old account back after the reset.
    ++generation_;
    accountSubject_.get_subscriber().on_next(std::nullopt);
    configSubject_.get_subscriber().on_next(std::nullopt);
}

void RepositoryRequests::setRemoteConfigHandler(std::function<void(const Config&)> handler) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    remoteConfigHandler_ = std::move(handler);
}

void RepositoryRequests::publishAccount(const AccountInfo& info) {
    auto self = shared_from_this();
    // Taken before the change of thread, so that a reset happening while the record waits for the
    // main thread can be noticed there.
    const auto generation = generation_.load();
    rx::observable<>::just(std::optional<AccountInfo>(info))
        .observe_on(self->webExecuter_->mainThread())
        .subscribe([self, generation](const std::optional<AccountInfo>& value) {
            if (generation != self->generation_.load()) return;  // published before a sign-out
            self->accountSubject_.get_subscriber().on_next(value);
        });
}

void RepositoryRequests::publishConfig(const Config& config, RequestMode mode) {
    auto self = shared_from_this();
    const auto generation = generation_.load();
    // A Config without locations is published as the empty value, so subscribers never receive one
    // they could not pick a location from.
    auto value = config.locations.empty() ? std::optional<Config>() : std::optional<Config>(config);
    rx::observable<>::just(std::move(value))
        .observe_on(self->webExecuter_->mainThread())
        .subscribe([self, generation, mode](const std::optional<Config>& c) {
            if (generation != self->generation_.load()) return;
            self->configSubject_.get_subscriber().on_next(c);
            // A Config with locations asked for with RemoteAndStore goes on to the handler; the
            // same one asked for with LocalOnly only updates the stream. Rebuilding from the cache
            // therefore sets off no country-list check.
            if (mode == RequestMode::LocalOnly || !c) return;
            std::function<void(const Config&)> handler;
            {
                std::lock_guard<std::mutex> lock(self->handlerMutex_);
                // Copied under the lock and called outside it, so a handler that installs another
                // one does not deadlock.
                handler = self->remoteConfigHandler_;
            }
            if (handler) handler(*c);
        });
}

/*
 * Keeps what the cached reads return in a shared state behind a mutex, and what the update streams
 * carry in subjects. A publication changes the state first and the stream second. A cached read
 * looks at the state when it is subscribed, so it sees values set after it was asked for, and it
 * holds the state rather than the repository.
 */
#include "ScriptedRepository.h"

#include <stdexcept>

#include "ServiceTexts.h"

namespace screenstest {

// A subscriber that answers the update by reading cachedConfig already gets the new value.
// Publishing nullopt empties the cache, and reads then fail with "nothing cached".
void ScriptedRepository::publishConfig(const std::optional<Config>& config) {
    setCachedConfig(config);
    configs.get_subscriber().on_next(config);
}

void ScriptedRepository::publishAccount(const std::optional<AccountInfo>& info) {
    {
        // The lock ends before on_next, which runs subscribers in place: one that reads
        // cachedAccountInfo takes this same non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->cachedAccount = info;
    }
    accounts.get_subscriber().on_next(info);
}

void ScriptedRepository::setCachedConfig(const std::optional<Config>& config) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->cached = config;
}

void ScriptedRepository::useServiceTexts(const std::string& language) {
    // at() throws for a language or a text the reply does not have, so a wrong name ends the test
    // instead of showing an empty text.
    const nlohmann::json texts = websim::serviceTranslations().at("translations").at(language);
    about = texts.at("about-text").get<std::string>();
    supportBackground = texts.at("support-background").get<std::string>();
    supportPopup = texts.at("support-popup").get<std::string>();
    switchText = texts.at("subnet-split-main-switch").get<std::string>();
    tooltipText = texts.at("subnet-split-main-tooltip").get<std::string>();
}

void ScriptedRepository::failCachedReads(const std::string& error) {
    std::lock_guard<std::mutex> lock(state->mutex);
    // One failure serves the configuration and the account alike and wins over a cached value,
    // which stays and is returned again once the text is empty.
    state->failure = error;
}

rx::observable<Config> ScriptedRepository::cachedConfig() {
    ++state->configRequests;
    return rx::observable<>::defer([s = state] {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->failure.empty()) return rx::observable<>::error<Config>(std::runtime_error(s->failure));
        if (!s->cached) return rx::observable<>::error<Config>(std::runtime_error("nothing cached"));
        // as_dynamic gives this return the same type as the error returns above, which a lambda
        // with a deduced return type needs.
        return rx::observable<>::just(*s->cached).as_dynamic();
    });
}

rx::observable<AccountInfo> ScriptedRepository::cachedAccountInfo() {
    return rx::observable<>::defer([s = state] {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->failure.empty()) return rx::observable<>::error<AccountInfo>(std::runtime_error(s->failure));
        if (!s->cachedAccount) return rx::observable<>::error<AccountInfo>(std::runtime_error("nothing cached"));
        return rx::observable<>::just(*s->cachedAccount).as_dynamic();
    });
}

ServerLocation location(const std::string& code, const std::string& name, bool wl, bool nonrecommended) {
    ServerLocation l;
    l.code = code;
    l.name = name;
    // A recognizable placeholder: "Germany" becomes "ru:Germany" until a caller such as
    // sampleConfig sets a real name.
    l.name_ru = "ru:" + name;
    l.flagpath = "https://localhost/flags/" + code + ".png";
    l.wl = wl;
    l.nonrecommended = nonrecommended;
    return l;
}

}  // namespace screenstest

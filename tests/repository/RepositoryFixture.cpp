/*
 * Gives each test a clean start against one shared simulator process. Setup resets the simulator,
 * settings and cache, then creates the run loop and a web executer. The helpers build on one
 * another: discover gives the executer its API domain, signIn puts a token in the settings, and
 * makeRepository hands out both. Teardown delivers queued work before the executer is released.
 */
#include "RepositoryFixture.h"

#include "common/requests.h"
#include "repository/LoginInfoParser.h"
#include "repository/WebLoginRepository.h"
#include "settings/FlatIniCache.h"
#include "testsupport/TestCa.h"
#include "web/CacheDataSource.h"
#include "web/WebBuildValues.h"

namespace repotest {

void RepositoryFixture::SetUp() {
    // Settings, cache and registry must live in the program's private folder.
    ASSERT_EQ(webtest::privateRoot().rfind("/tmp/tkx-repository-test-", 0), 0u) << "no private folders";
    webtest::clearLog();
    const auto& ca = tkxtest::TestCa::instance();
    requests::setCaBundlePath(ca.caBundlePath());
    // The simulator outlives each test, so faults and scripted replies left by the last one must
    // go. The request is HTTPS and relies on the CA bundle set just above.
    sim.reset();
    settings = std::make_shared<ProdSettingsRepository>();
    settings->clear();
    settings->setPrimaryScreenPosition("", {});
    settings->setDefaultScreenPosition({});
    settings->setLanguage("en_US");
    clearCache();
    loop = std::make_unique<rxqt::run_loop>();
    // services() dereferences the loop, so the loop has to exist before the first executer is
    // made.
    useExecuter(std::make_shared<WebExecuter>(services()));
}

void RepositoryFixture::useExecuter(std::shared_ptr<WebExecuter> e) {
    // Leaving the old executer first keeps its address changes from reaching the VPN controller
    // after the swap. The callback holds its own pointer to the controller, not to the fixture.
    following.unsubscribe();
    executer = std::move(e);
    following = executer->apiAddressChanges().subscribe([v = vpn](int) { v->updateAllowedAddresses(); });
}

void RepositoryFixture::TearDown() {
    EXPECT_TRUE(drain());
    following.unsubscribe();
    executer.reset();
}

void RepositoryFixture::discover() {
    const auto o = run(executer->discoverDomain());
    ASSERT_TRUE(o.completed) << o.error;
    ASSERT_EQ(executer->currentDomain(), sim.domain);
    ASSERT_TRUE(webtest::spinUntil([this] { return !settings->primaryScreenPosition().second.empty(); }, 10s))
        << "the API domain's address was not resolved";
}

void RepositoryFixture::signIn() {
    WebLoginRepository login(executer, settings);
    const auto o = run(login.login(sim.demoEmail, sim.demoPassword, ""));
    ASSERT_TRUE(o.completed) << o.error;
    ASSERT_FALSE(settings->token().empty());
}

std::shared_ptr<TKXRepository> RepositoryFixture::makeRepository(RepositoryTimings timings) {
    return std::make_shared<TKXRepository>(executer, settings, rethrowLogout, timings);
}

std::string RepositoryFixture::cachePath() const { return FlatIniCache().path().toStdString(); }

std::optional<std::string> RepositoryFixture::cachedText(const std::string& endpoint) const {
    // The cache files each reply under group and key = the endpoint, so Qt writes the
    // path "<endpoint>/<endpoint>": its first part is the section, the rest the key with
    // "\" between the parts. The value is returned as the file holds it (Qt's escaping).
    const std::string script =
        "import configparser, sys\n"
        "c = configparser.RawConfigParser(strict=False, interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "parts = (sys.argv[2] + '/' + sys.argv[2]).split('/')\n"
        "section, key = parts[0], '\\\\'.join(parts[1:])\n"
        "if c.has_option(section, key): sys.stdout.write('=' + c.get(section, key))\n";
    // The script puts "=" before a value it finds, so a stored empty value prints "=" and comes
    // back as an empty text, while an absent one prints nothing and becomes nullopt. For endpoint
    // "a/b" it reads section "a", key "b\a\b".
    const std::string out = webtest::runTool(TKX_PYTHON3, {"-c", script, cachePath(), endpoint});
    if (out.empty()) return std::nullopt;
    return out.substr(1);
}

void RepositoryFixture::clearCache() { CacheDataSource().removeGroup("any"); }

}  // namespace repotest

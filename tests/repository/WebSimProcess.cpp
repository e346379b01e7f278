/*
 * Runs the web simulator as a child process and talks to it over HTTPS. The constructor learns the
 * ports and the demo account from the child's output, so the requests depend on it having
 * finished. services turns those ports into executer settings; fault, script and reset go through
 * control, and the readers go through get. Both block until the reply comes, and a failed request
 * is thrown to the caller.
 */
#include "WebSimProcess.h"

#include "WebTestSupport.h"
#include "common/requests.h"
#include "testsupport/TestCa.h"

#include <regex>
#include <stdexcept>

namespace repotest {

using namespace std::chrono_literals;

WebSimProcess& WebSimProcess::instance() {
    static WebSimProcess sim;  // its child is killed when the test program ends
    return sim;
}

WebSimProcess::WebSimProcess() : process_(std::make_unique<tkxtest::ChildProcess>()) {
    const auto& ca = tkxtest::TestCa::instance();
    process_->start(TKX_WEBSIM_PROGRAM,
                    {"--cert", ca.serverCertPath(), "--key", ca.serverKeyPath(), "--domain", "localhost",
                     "--passphrase", TKX_WEB_TEST_PASSPHRASE, "--dns-record", "localhost=127.0.0.1", "--demo-email",
                     "demo@tkx.test", "--exit-with-parent", "1"});
    if (!process_->waitForOutput("websim demo account:", 15s) || !process_->waitForOutput("\n", 10s))
        throw std::runtime_error("tkx-websim did not start: it " + process_->describe());
    // The demo line may still be arriving.
    webtest::spinUntil([this] { return std::regex_search(process_->out(), std::regex("demo account: \\S+ \\S+\n")); },
                       10s);
    // The matches point into the searched text, so the output is kept in a named string that lives
    // as long as m is read.
    std::smatch m;
    const std::string out = process_->out();
    if (!std::regex_search(out, m, std::regex("api=(\\d+) doh=(\\d+) dot=(\\d+) dns=(\\d+)")))
        throw std::runtime_error("tkx-websim printed no ports: " + out);
    apiPort = std::uint16_t(std::stoi(m[1]));
    dohPort = std::uint16_t(std::stoi(m[2]));
    dotPort = std::uint16_t(std::stoi(m[3]));
    dnsPort = std::uint16_t(std::stoi(m[4]));
    domain = "localhost:" + std::to_string(apiPort);
    if (!std::regex_search(out, m, std::regex("demo account: (\\S+) (\\S+)\n")))
        throw std::runtime_error("tkx-websim printed no demo account: " + out);
    demoEmail = m[1];
    demoPassword = m[2];
}

WebSimProcess::~WebSimProcess() = default;

WebServices WebSimProcess::services(std::shared_ptr<ISettingsRepository> settings,
                                    std::optional<rx::coordination> mainThread) const {
    WebServices services = webtest::testWebServices(std::move(settings), mainThread);
    services.resolverLists = loopbackResolverLists(dohPort, dotPort);
    services.dnsServers = "127.0.0.1:" + std::to_string(dnsPort);
    return services;
}

void WebSimProcess::control(const std::string& path, const nlohmann::json& body) {
    requests::post("https://127.0.0.1:" + std::to_string(apiPort) + "/_sim/" + path, body.dump(), {}, 5000)
        .as_blocking()
        .first();
}

void WebSimProcess::fault(const std::string& path, const std::string& kind, int times) {
    // For example, fault("/x", "k", 2) posts {"path": "/x", "fault": "k", "times": 2} to
    // /_sim/fault.
    control("fault", {{"path", path}, {"fault", kind}, {"times", times}});
}

void WebSimProcess::script(const std::string& path, int status, const std::string& body) {
    control("reply", {{"path", path}, {"status", status}, {"body", body}});
}

void WebSimProcess::reset() { control("reset"); }

std::string WebSimProcess::get(const std::string& path) {
    // Unlike control, this adds no "/_sim/", so path must begin with a slash and be complete.
    return requests::get("https://127.0.0.1:" + std::to_string(apiPort) + path, {}, 5000).as_blocking().first();
}

std::string WebSimProcess::requestsJson() { return get("/_sim/requests"); }

std::string WebSimProcess::stateJson() { return get("/_sim/state"); }

std::string WebSimProcess::supportArchive(const std::string& token) {
    // The token goes into the query unescaped, so it must hold only characters that may stand
    // there.
    return get("/_sim/support-archive?token=" + token);
}

std::string WebSimProcess::jq(const std::string& filter, const std::string& json) {
    // With -c each result takes one line, and texts keep their JSON quotes. Only line feeds at the
    // end are removed: filter ".[]" over [1,2] gives "1" and "2" with one line feed between them.
    std::string out = webtest::runTool("jq", {"-c", filter}, json);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace repotest

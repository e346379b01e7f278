// The web-API simulator as a separate process for the repository's tests: started once per
// test program with the test CA's certificate, publishing its API domain through its own
// DoH, DoT and plain DNS servers, and driven through its control paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "rx/rx.h"
#include "testsupport/Process.h"
#include "web/WebServices.h"

class ISettingsRepository;

namespace repotest {

class WebSimProcess {
 public:
    // Started on first use; ends with the test program.
    static WebSimProcess& instance();

    std::uint16_t apiPort = 0, dohPort = 0, dotPort = 0, dnsPort = 0;
    // "localhost:<api port>": a name the system resolves too, since a request may go out
    // before the executer has resolved the domain it just chose.
    std::string domain;
    std::string demoEmail, demoPassword;

    // What a web executer of this test process is given to reach the simulator: webtest's
    // testWebServices (the test CA among them) with the simulator's resolvers and DNS server.
    WebServices services(std::shared_ptr<ISettingsRepository> settings,
                         std::optional<rx::coordination> mainThread = std::nullopt) const;

    // POST of `body` to "/_sim/<path>"; throws when the simulator refuses it.
    void control(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
    // `times` 0: until reset.
    void fault(const std::string& path, const std::string& kind, int times = 0);
    // A fixed answer for `path` until reset.
    void script(const std::string& path, int status, const std::string& body);
    // Clears the faults, the scripted answers and the request record.
    void reset();
    // The recorded requests: [{"method", "path", "content_type", "body"}].
    std::string requestsJson();
    // The accounts, devices, push tokens and list stamps.
    std::string stateJson();
    // The bytes of the last log archive uploaded under the session token (empty: none).
    std::string supportArchive(const std::string& token);
    // Output of `jq -c <filter>` over `json`, without the final line feed.
    static std::string jq(const std::string& filter, const std::string& json);

    ~WebSimProcess();

 private:
    WebSimProcess();
    std::string get(const std::string& path);
    std::unique_ptr<tkxtest::ChildProcess> process_;
};

}  // namespace repotest

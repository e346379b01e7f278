// tkx-websim: the service's web API (accounts, server list, templates, texts, country
// lists, promo codes, push tokens) and the encrypted-DNS resolvers of API-domain discovery
// on 127.0.0.1, for the demo and for tests that run whole programs. Prints one line with
// the ports and one with the demo account, then serves until SIGINT or SIGTERM.
// With --rtt-ms the service is far away: the web API, the DoH and DoT resolvers sit behind
// latency lines (the printed ports are the lines') and the DNS server answers a round trip
// late; "/_sim/rtt" changes the round trip while it runs.
#include "ApiService.h"
#include "DohSimulator.h"
#include "DotSimulator.h"
#include "LatencyLine.h"
#include "UdpDnsSimulator.h"
#include "WebApiSimulator.h"

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#ifndef TKX_WEBSIM_PASSPHRASE
#define TKX_WEBSIM_PASSPHRASE ""
#endif

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void usage() {
    // --domain: the API domain the resolvers publish and the server list names; without a
    // port, the web API's own port is added (default "127.0.0.1").
    std::cerr
        << "usage: tkx-websim --cert PEM --key PEM [--domain HOST[:PORT]] [--passphrase TEXT]\n"
           "                  [--api-port N] [--doh-port N] [--dot-port N] [--dns-port N]\n"
           "                  [--dns-record HOST=IPv4]... [--fault none|404|empty|hang|endless|wrongkey]\n"
           "                  [--demo-email E] [--demo-password P] [--demo-paid-days N] [--demo-session TOKEN]\n"
           "                  [--api-fault PATH=none|500|404|error|logout|empty|invalid|wrongtype|stall|drop]...\n"
           "                  [--rtt-ms N] [--keep-alive-s N] [--exit-with-parent 1]\n";
}
}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"passphrase", TKX_WEBSIM_PASSPHRASE}};
    std::map<std::string, std::string> dnsRecords;
    std::map<std::string, std::string> apiFaults;
    for (int i = 1; i < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            usage();
            return 2;
        }
        key = key.substr(2);
        const std::string value = argv[i + 1];
        if (key == "dns-record") {
            const auto eq = value.find('=');
            if (eq == std::string::npos) {
                usage();
                return 2;
            }
            dnsRecords[value.substr(0, eq)] = value.substr(eq + 1);
        } else if (key == "api-fault") {
            const auto eq = value.find('=');
            if (eq == std::string::npos || !websim::parseApiFault(value.substr(eq + 1))) {
                usage();
                return 2;
            }
            apiFaults[value.substr(0, eq)] = value.substr(eq + 1);
        } else {
            opt[key] = value;
        }
    }
    if (!opt.count("cert") || !opt.count("key")) {
        usage();
        return 2;
    }
    auto port = [&](const char* name) { return uint16_t(opt.count(name) ? std::atoi(opt[name].c_str()) : 0); };
    websim::ResolverScript script;
    script.passphrase = opt["passphrase"];
    const std::string fault = opt.count("fault") ? opt["fault"] : "none";
    if (fault == "404") script.fault = websim::ResolverFault::NotFound404;
    else if (fault == "empty") script.fault = websim::ResolverFault::Empty200;
    else if (fault == "hang") script.fault = websim::ResolverFault::Hang;
    else if (fault == "endless") script.fault = websim::ResolverFault::EndlessBody;
    else if (fault == "wrongkey") script.fault = websim::ResolverFault::WrongPayloadKey;

    // A round trip (even 0) puts the lines in place, so that it can be changed at run time.
    std::shared_ptr<simnet::RoundTrip> roundTrip;
    if (opt.count("rtt-ms")) roundTrip = std::make_shared<simnet::RoundTrip>(std::atoi(opt["rtt-ms"].c_str()));
    const int keepAlive = opt.count("keep-alive-s") ? std::max(1, std::atoi(opt["keep-alive-s"].c_str())) : 5;

    try {
        // Behind a line, the servers take any port and the lines the asked-for ones.
        const auto serverPort = [&](const char* name) { return roundTrip ? uint16_t(0) : port(name); };
        websim::WebApiSimulator api(opt["cert"], opt["key"], serverPort("api-port"), keepAlive);
        api.setRoundTrip(roundTrip);
        std::optional<simnet::LatencyLine> apiLine;
        if (roundTrip) apiLine.emplace(api.port(), roundTrip, port("api-port"));
        const uint16_t apiPort = apiLine ? apiLine->port() : api.port();
        std::string apiDomain = opt.count("domain") ? opt["domain"] : "127.0.0.1";
        if (apiDomain.find(':') == std::string::npos) apiDomain += ":" + std::to_string(apiPort);
        script.domain = apiDomain;
        auto service = std::make_shared<websim::ApiService>(apiDomain);
        websim::SimAccount demo;
        demo.email = opt.count("demo-email") ? opt["demo-email"] : "demo@tkx.test";
        demo.password = opt.count("demo-password") ? opt["demo-password"] : websim::randomToken(12);
        const long paidDays = opt.count("demo-paid-days") ? std::atol(opt["demo-paid-days"].c_str()) : 30;
        demo.paidTill = paidDays > 0 ? std::int64_t(std::time(nullptr)) + paidDays * 86400 : 0;
        const std::string demoEmail = demo.email, demoPassword = demo.password;
        service->store().putAccount(std::move(demo));
        // A sign-in the demo's program has stored already.
        if (opt.count("demo-session")) service->store().putSession(opt["demo-session"], demoEmail, "demo-device");
        api.setService(service);
        for (const auto& [path, fault] : apiFaults) api.setFault(path, *websim::parseApiFault(fault));
        websim::DohSimulator doh(opt["cert"], opt["key"], serverPort("doh-port"));
        websim::DotSimulator dot(opt["cert"], opt["key"], serverPort("dot-port"));
        websim::UdpDnsSimulator dns(port("dns-port"));
        std::optional<simnet::LatencyLine> dohLine, dotLine;
        if (roundTrip) {
            dohLine.emplace(doh.port(), roundTrip, port("doh-port"));
            dotLine.emplace(dot.port(), roundTrip, port("dot-port"));
            dns.setRoundTrip(roundTrip);
        }
        doh.setScript(script);
        dot.setScript(script);
        for (const auto& [host, ip] : dnsRecords) dns.setRecord(host, {ip});
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::cout << "websim api=" << apiPort << " doh=" << (dohLine ? dohLine->port() : doh.port())
                  << " dot=" << (dotLine ? dotLine->port() : dot.port()) << " dns=" << dns.port() << std::endl;
        std::cout << "websim demo account: " << demoEmail << " " << demoPassword << std::endl;
        // A test program that crashed leaves no simulator behind.
        const pid_t parent = ::getppid();
        const bool watchParent = opt.count("exit-with-parent") != 0;
        while (!g_stop && !(watchParent && ::getppid() != parent)) ::usleep(100 * 1000);
    } catch (const std::exception& e) {
        std::cerr << "tkx-websim: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

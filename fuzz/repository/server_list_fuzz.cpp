// The server list ("hosts-win") and the Config built from it: a Config or an exception,
// never a crash; location codes come out lower-cased.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "SimReplies.h"

#include <string>

#include "repository/ConfigBuilder.h"
#include "repository/ReplyParsers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(tkxfuzz::text(data, size));
    try {
        const HostResponse hosts = parseHostsResponse(body);
        for (const auto& location : hosts.locations)
            for (char c : location.code) FUZZ_CHECK(c < 'A' || c > 'Z');
        WgResponse wg;
        wg.ports = {51820};
        // Everything but the hosts is fixed or empty, so the Config varies only with the reply
        // being tested.
        const Config config = buildConfig(hosts, wg, AWgResponse(), "", {443}, ObfsT2sResponse(), nullptr, "");
        // Asked with count() first, since at() on a missing key would throw std::out_of_range,
        // which the handler below accepts as a normal refusal.
        FUZZ_CHECK(config.presets.count(1) == 1 && config.presets.count(4) == 1);
        FUZZ_CHECK(config.presets.at(1).at(0).port >= 1);
        FUZZ_CHECK(config.mtu > 0);
    } catch (const std::exception&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    // A copy, because the fixtures are const and shared; awgFirst then differs only in its
    // shadow_awg and awg_port keys.
    auto hosts = repofuzz::fixtures().hosts;
    hosts["split_ru_updated_at"] = 1700000000;
    auto awgFirst = hosts;
    awgFirst["shadow_awg"] = true;
    awgFirst.erase("awg_port");
    return {{"service", repofuzz::dump(hosts)},
            {"awg-without-port", repofuzz::dump(awgFirst)},
            {"params", R"({"params": [{"port": " 443x", "proto": "tcp"}, {"port": "1"}]})"},
            {"odd-locations", R"({"locations": ["x", {"code": "\u00c4B", "port_wg": 1.5, "shadow": null}]})"}};
}

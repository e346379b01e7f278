// The answer to sign-in, registration and recovery: a LoginInfo or a std::runtime_error,
// never a crash; only the device-limit answer lists devices.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <stdexcept>
#include <string>

#include "repository/LoginInfoParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const LoginInfo info = parseLoginInfo(std::string(tkxfuzz::text(data, size)));
        FUZZ_CHECK(info.max_logins_reached || info.clients.empty());
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"signed-in", R"({"error": false, "logged": true, "env": "prod", "token": "t"})"},
            {"device-limit", R"({"error": true, "message": "max_logins_reached", "clients_url": "https://lk.tkx.test/c",
                "clients": [{"id": "a", "is_tv": false, "name": "Phone", "platform_code": "T_ANDROID",
                "platform": "Android", "last_activity": 1.7e9}, 5, {"last_activity": -1e300}]})"},
            {"refused", R"({"error": true, "message": "Wrong e-mail or password"})"},
            {"not-an-object", "[1]"}};
}

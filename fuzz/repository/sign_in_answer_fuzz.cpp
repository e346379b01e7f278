// The answer to sign-in, registration and recovery: a LoginInfo or a std::runtime_error,
// never a crash; only the device-limit answer lists devices.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <stdexcept>
#include <string>

#include "repository/LoginInfoParser.h"

// Qt 5.15's JSON parser leaks the value that a repeated key replaces ({"a":{"":""},"a":9});
// the leak is Qt's own, inside the library, and a few bytes per such answer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so.5\n"; }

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

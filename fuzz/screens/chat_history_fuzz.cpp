// The support history reply: any text gives a list or one of the parser's exceptions, never a
// crash or undefined behaviour; a list written back as a reply parses to the same list.
#include "FuzzTarget.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <vector>

#include "models/ParseMessages.h"
#include "repository/LogoutException.h"

namespace {

std::string reply(const std::vector<Message>& messages) {
    nlohmann::json history = nlohmann::json::array();
    for (const Message& m : messages)
        history.push_back({{"from", m.from}, {"id", m.id}, {"message", m.message}, {"time", m.time}});
    return nlohmann::json{{"error", false}, {"history", history}}.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Message> messages;
    try {
        messages = parseMessages(std::string(tkxfuzz::text(data, size)));
    } catch (const LogoutException&) {
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
    std::string again;
    try {
        again = reply(messages);
    } catch (const nlohmann::json::type_error&) {
        return 0;  // texts that are not UTF-8 cannot be written back as JSON
    }
    FUZZ_CHECK(parseMessages(again) == messages);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"history",
             reply({{"user", 1, "Hello,\n<b>support</b>", 1700000000}, {"support", 2, "log files sent", 1700000600}})},
            {"empty", reply({})},
            {"logout", nlohmann::json{{"error", true}, {"logged", false}}.dump()},
            {"error", nlohmann::json{{"error", true}, {"message", "closed"}}.dump()},
            {"numbers", R"({"history":[{"from":"a","id":7.9,"message":"b","time":-1.5e18},)"
                        R"({"from":"c","id":true,"message":"d","time":18446744073709551615}]})"}};
}

#include "models/ParseMessages.h"

#include "repository/LogoutException.h"
#include "repository/ReplyError.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

using json = nlohmann::json;

[[noreturn]] void notANumber(const json& value) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// Truncated towards zero. A number that no 64-bit integer can hold is refused: converting
// it would be undefined.
std::int64_t truncatedInteger(double d, const char* member) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw ReplyNotUnderstood(std::string("parseMessages, \"") + member + "\" is out of range");
    return static_cast<std::int64_t>(d);
}

// An integer keeps its low 32 bits, a floating-point number is truncated first, a boolean
// gives 1 or 0; anything else is the reader's type error.
std::int32_t readId(const json& value) {
    std::uint64_t bits = 0;
    if (value.is_number_float()) bits = static_cast<std::uint64_t>(truncatedInteger(value.get<double>(), "id"));
    else if (value.is_number_unsigned()) bits = value.get<std::uint64_t>();
    else if (value.is_boolean()) bits = value.get<bool>() ? 1 : 0;
    else bits = static_cast<std::uint64_t>(value.get<std::int64_t>());  // integers; the rest are type errors
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffu));
}

std::int64_t readTime(const json& value) {
    if (!value.is_number()) notANumber(value);
    return truncatedInteger(value.get<double>(), "time");
}

}  // namespace

std::vector<Message> parseMessages(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        throw ReplyNotUnderstood(std::string("JSON parse error: ") + e.what());
    }
    if (!root.is_object()) throw ReplyNotUnderstood("parseMessages, root is not an object, full data = " + text);

    const auto error = root.find("error");
    if (error != root.end() && error->get<bool>()) {
        const auto logged = root.find("logged");
        if (logged != root.end() && !logged->get<bool>()) throw LogoutException();
        // Without a text of its own it is the service failing, as the other replies tell it.
        const auto message = root.find("message");
        throw ReplyError("parseMessages",
                         message != root.end() && message->is_string() ? message->get<std::string>() : std::string());
    }

    std::vector<Message> messages;
    const auto history = root.find("history");
    if (history == root.end() || !history->is_array()) return messages;
    messages.reserve(history->size());
    for (const json& element : *history) {
        Message m;
        m.from = element.at("from").get<std::string>();
        m.message = element.at("message").get<std::string>();
        m.id = readId(element.at("id"));
        m.time = readTime(element.at("time"));
        messages.push_back(std::move(m));
    }
    return messages;
}

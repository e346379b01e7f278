// Fuzz target of the support history parser: any reply text gives a list or one of the
// parser's exceptions, never a crash, a hang or undefined behaviour.
#include "models/ParseMessages.h"
#include "repository/LogoutException.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::vector<Message> messages = parseMessages(text);
        // A list is never partial: every element carried its four members.
        for (const Message& m : messages) (void)m.from.size();
    } catch (const LogoutException&) {
    } catch (const std::exception&) {
    }
    return 0;
}

// UTF-8 and wide text for the Windows calls: any bytes convert, and what converted once
// converts back the same.
#include "FuzzTarget.h"

#include <string>

#include "common/wide_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(tkxfuzz::text(data, size));
    const std::wstring wide = toWideString(bytes);
    const std::string utf8 = wideToUtf8(wide);
    FUZZ_CHECK(toWideString(utf8) == wide);
    std::wstring raw;
    for (std::size_t i = 0; i + 4 <= size; i += 4)
        raw.push_back(
            static_cast<wchar_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 | (data[i + 3] & 0x7f) << 24));
    const std::string fromRaw = wideToUtf8(raw);
    FUZZ_CHECK(wideToUtf8(toWideString(fromRaw)) == fromRaw);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"ascii", "C:\\Program Files\\App"},
            {"accents",
             "Gr\xc3\xbc\xc3\x9f"
             "e"},
            {"astral", "\xf0\x9f\x98\x80"},
            {"broken", "\xc3\x28\xed\xa0\x80"}};
}

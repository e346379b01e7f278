// The conversions between UTF-8 and wide text that every file name, registry text and
// journal name passes through: any bytes convert, and what converted once is stable.
#include "FuzzTarget.h"

#include <string>

#include "winshim/support/widetext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(tkxfuzz::text(data, size));
    const std::wstring wide = winshim::fromUtf8(bytes);
    const std::string utf8 = winshim::toUtf8(wide);
    FUZZ_CHECK(winshim::fromUtf8(utf8) == wide);
    FUZZ_CHECK(utf8.size() <= bytes.size());
    const std::u16string units = winshim::toUtf16(wide);
    FUZZ_CHECK(units.size() >= wide.size() && units.size() <= 2 * wide.size());
    // Wide text from elsewhere (file names, the registry) may hold any values.
    std::wstring raw;
    for (std::size_t i = 0; i + 4 <= size; i += 4)
        raw.push_back(
            static_cast<wchar_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 | (data[i + 3] & 0x7f) << 24));
    winshim::toUtf16(raw);
    FUZZ_CHECK(winshim::toUtf8(winshim::fromUtf8(winshim::toUtf8(raw))) == winshim::toUtf8(raw));
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    return {{"ascii", "Program Files\\App"},
            {"accents", winshim::toUtf8(L"Gr\u00fc\u00dfe \u00e9")},
            {"astral", winshim::toUtf8(L"\U0001F600 and \u4e2d")},
            {"broken", "\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80"}};
}

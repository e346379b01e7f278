// ParseNetworkString over any text: what it accepts must be what it reports (a port text
// that reads as the port number it returns, a prefix within the address's bits).
#include "FuzzTarget.h"

#include <cwchar>
#include <string>

#include "winshim/adapters.h"
#include "winshim/support/widetext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::wstring text = winshim::fromUtf8(std::string(rest));
    const DWORD all = 0x3FF;
    // The second mask takes its low eight bits from the selector and repeats the selector's lowest
    // two as bits 8 and 9, so one byte can reach all ten: 0x05 gives 0x105 and 0xFF gives 0x3FF.
    for (DWORD types : {all, DWORD(selector) | (DWORD(selector & 3) << 8)}) {
        NET_ADDRESS_INFO info{};
        // Both start values are markers. A prefix still at 200 was not written, as no valid one
        // exceeds 128, and a port left at 7 fails the test for an empty port text.
        USHORT port = 7;
        BYTE prefix = 200;
        if (ParseNetworkString(text.c_str(), types, &info, &port, &prefix) != ERROR_SUCCESS) continue;
        if (info.Format == NET_ADDRESS_DNS_NAME) {
            const std::wstring portText = info.NamedAddress.Port;
            FUZZ_CHECK(portText.size() <= 5);
            // Base 10 is explicit so that leading zeros do not mean octal: "05344" must match port
            // 5344.
            FUZZ_CHECK(portText.empty() ? port == 0 : std::wcstoul(portText.c_str(), nullptr, 10) == port);
            FUZZ_CHECK(std::wcslen(info.NamedAddress.Address) < DNS_MAX_NAME_BUFFER_LENGTH);
        } else if (info.Format == NET_ADDRESS_IPV4) {
            FUZZ_CHECK(prefix == 200 || prefix <= 32);
        } else {
            FUZZ_CHECK(info.Format == NET_ADDRESS_IPV6);
            FUZZ_CHECK(prefix == 200 || prefix <= 128);
        }
    }
    ParseNetworkString(text.c_str(), all, nullptr, nullptr, nullptr);
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    std::vector<Seed> out;
    int n = 0;
    // Each text gets the selector byte 0xFF, which turns on all ten type bits in both passes.
    for (const char* text : {"198.51.100.7", "198.51.100.0/24", "198.51.100.7:8443", "::ffff:0:0:0/96", "fe80::1%12",
                             "[2001:db8::1]:53", "dns.example.net", "dns.example.net:853", "r:05344", "10.0.0.0/33"})
        out.push_back({"text-" + std::to_string(n++), std::string(1, '\xff') + text});
    return out;
}

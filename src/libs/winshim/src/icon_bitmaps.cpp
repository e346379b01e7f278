// The pictures of icon resources: PNG images kept as they are, and device-independent
// bitmaps (1, 4, 8, 24 or 32 bits, with their AND mask) decoded to ARGB pixels.
#include "icon_bitmaps.h"

#include <cstring>

#include "exeinfo_pe.h"

namespace winshim::exeinfo::detail {

namespace {

using winshim::icons::IconImage;

// Checks the header and that all colour rows are present before reading pixels. The fields used
// lie within the 40 bytes required first. On failure `out` may already be partly filled.
bool decodeDib(const std::vector<std::uint8_t>& d, IconImage& out) {
    if (d.size() < 40 || rd32(d.data()) < 40) return false;
    const std::uint32_t headerSize = rd32(d.data());
    const std::int32_t width = static_cast<std::int32_t>(rd32(&d[4]));
    // An icon's header height covers the colour rows and the mask rows together: 64 means a
    // picture 32 high.
    const std::int32_t height = static_cast<std::int32_t>(rd32(&d[8])) / 2;
    const std::uint16_t bits = rd16(&d[14]);
    const std::uint32_t compression = rd32(&d[16]);
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    std::size_t paletteCount = 0;
    if (bits <= 8) {
        const std::uint32_t used = rd32(&d[32]);
        // A count of 0 means a full palette, 16 entries for 4 bits.
        paletteCount = used ? used : (1u << bits);
        if (paletteCount > 256) return false;
    }
    const std::size_t paletteAt = headerSize;
    const std::size_t pixelsAt = paletteAt + paletteCount * 4;
    // Rows are padded to 4 bytes: 17 pixels of 24 bits need 51 bytes and take 52.
    const std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
    const std::size_t maskStride = ((std::size_t(width) + 31) / 32) * 4;
    const std::size_t maskAt = pixelsAt + stride * std::size_t(height);
    if (pixelsAt > d.size() || d.size() - pixelsAt < stride * std::size_t(height)) return false;
    // A missing or cut-off mask is tolerated; the pixels then become opaque below, unless their
    // own alpha is used.
    const bool haveMask = d.size() >= maskAt + maskStride * std::size_t(height);
    out.width = width;
    out.height = height;
    out.argb.assign(std::size_t(width) * std::size_t(height), 0);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom up, so the last stored row becomes row 0 of the output.
        const std::uint8_t* row = &d[pixelsAt + stride * std::size_t(height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            std::uint32_t argb = 0;
            if (bits == 32) {
                const std::uint8_t* px = row + x * 4;
                argb =
                    (std::uint32_t(px[3]) << 24) | (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
                anyAlpha = anyAlpha || px[3] != 0;
            } else if (bits == 24) {
                const std::uint8_t* px = row + x * 3;
                argb = 0xFF000000u | (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[1]) << 8) | px[0];
            } else {
                const std::size_t bit = std::size_t(x) * bits;
                const std::uint8_t byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 2 is shifted down
                // by 4 and pixel 3 by 0, both from byte 1.
                const std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // A palette may be shorter than the bit depth allows, so an index can point past
                // its end.
                if (index >= paletteCount) return false;
                const std::uint8_t* c = &d[paletteAt + index * 4];
                argb = 0xFF000000u | (std::uint32_t(c[2]) << 16) | (std::uint32_t(c[1]) << 8) | c[0];
            }
            out.argb[std::size_t(y) * std::size_t(width) + std::size_t(x)] = argb;
        }
    }
    // If every alpha byte is 0, the picture would be invisible; the alpha is then taken as unused
    // and the mask decides.
    if (bits == 32 && anyAlpha) return true;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bool transparent = false;
            if (haveMask) {
                const std::uint8_t* row = &d[maskAt + maskStride * std::size_t(height - 1 - y)];
                transparent = (row[x / 8] >> (7 - x % 8)) & 1;
            }
            auto& px = out.argb[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // A set mask bit clears only the alpha and keeps the colour.
            px = transparent ? (px & 0x00FFFFFFu) : (px | 0xFF000000u);
        }
    }
    return true;
}

}  // namespace

// The PNG signature decides the path. A PNG is not decoded: its size is read from bytes 16 to 23,
// big-endian, hence the minimum of 24 bytes.
bool decodeIconImage(const std::vector<std::uint8_t>& data, IconImage& out) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 24 && std::memcmp(data.data(), png, 8) == 0) {
        out.png = data;
        out.width = static_cast<int>((std::uint32_t(data[16]) << 24) | (std::uint32_t(data[17]) << 16) |
                                     (std::uint32_t(data[18]) << 8) | data[19]);
        out.height = static_cast<int>((std::uint32_t(data[20]) << 24) | (std::uint32_t(data[21]) << 16) |
                                      (std::uint32_t(data[22]) << 8) | data[23]);
        return out.width > 0 && out.height > 0;
    }
    return decodeDib(data, out);
}

}  // namespace winshim::exeinfo::detail

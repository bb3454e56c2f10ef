/*
 * Recognises PVRTC and DDS containers in a byte buffer and splits them into one data object per
 * mipmap level, largest first. Each reader starts with its own header test, so the fixed-offset
 * reads that follow stay inside the buffer. It then fills the caller's info record and size, and
 * walks the levels with a running offset that is compared with the remaining length before bytes
 * are taken. The caller supplies the level array, and a null record or array makes a reader return
 * false. The two differ on short input: PVRTC keeps the levels that fit and succeeds, while DDS
 * fails.
 */
#include <algorithm>

#include "engine/core/TVXImageContainersPrivate.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"

namespace detail {

namespace {

using u128 = unsigned __int128;

// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters. The casts come before the shifts because a high byte shifted by 24 would overflow a
// signed int.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t kPVRTCHeaderSize = 52;
constexpr uint32_t kPVRTCTag = 0x21525650;
constexpr size_t kDDSHeaderSize = 128;
constexpr uint32_t kDDSMagic = 0x20534444;

enum : uint32_t {
    DDSD_CAPS = 0x1,
    DDSD_PITCH = 0x8,
    DDSD_PIXELFORMAT = 0x1000,
    DDSD_MIPMAPCOUNT = 0x20000,
    DDPF_ALPHAPIXELS = 0x1,
    DDPF_FOURCC = 0x4,
    DDPF_PALETTEINDEXED8 = 0x20,
    DDPF_RGB = 0x40,
};

// Does no bounds check: callers compare length with the bytes left first, which also makes the
// narrowing to RfIndex fit.
void appendLevel(RfArray* levels, const uint8_t* bytes, uint64_t length) {
    RfArrayAppendValue(levels, RfDataCreate(nullptr, bytes, RfIndex(length)).get());
}

// Rounds up, so a side of 1 stays 1 while the other side goes on shrinking: 4 x 1 becomes 2 x 1,
// then 1 x 1.
uint32_t half(uint32_t n) { return (n + 1) / 2; }

// blockSize is the side of a block in pixels, 4 for the compressed layouts and 1 for the rest, and
// blockBytes is what one block takes. chooseLayout fills this by position, so the field order must
// match its brace lists.
struct Layout {
    uint32_t blockBytes, blockSize, internalFormat, pixelFormat, pixelType;
    bool compressed, swapBytes, paletted;
};

// Writes *out only when it returns true. An unrecognised four-character code is not refused at
// once but falls through to the bit-count and mask tests.
bool chooseLayout(uint32_t flags, uint32_t fourCC, uint32_t bits, const uint32_t masks[4], Layout* out) {
    if (flags & DDPF_FOURCC) {
        switch (fourCC) {
            case 0x31545844: *out = {8, 4, 0x83F1, 0, 0, true, false, false}; return true;
            case 0x33545844: *out = {16, 4, 0x83F2, 0, 0, true, false, false}; return true;
            case 0x35545844: *out = {16, 4, 0x83F3, 0, 0, true, false, false}; return true;
            default: break;
        }
    }
    const bool rgb = flags & DDPF_RGB, alpha = flags & DDPF_ALPHAPIXELS;
    // An expected alpha mask of 0 means the file's alpha mask is not compared.
    auto masked = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return masks[0] == r && masks[1] == g && masks[2] == b && (a == 0 || masks[3] == a);
    };
    if (rgb && alpha && bits == 32 && masked(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)) {
        *out = {4, 1, 0x8058, 0x80E1, 0x1401, false, false, false};
        return true;
    }
    if (rgb && !alpha && bits == 24 && masked(0xFF0000, 0xFF00, 0xFF, 0)) {
        *out = {3, 1, 0x8058, 0x80E0, 0x1401, false, false, false};
        return true;
    }
    if (rgb && alpha && bits == 16 && masked(0x7C00, 0x03E0, 0x001F, 0x8000)) {
        *out = {2, 1, 0x8057, 0x80E1, 0x8366, false, true, false};
        return true;
    }
    if (rgb && !alpha && bits == 16 && masked(0xF800, 0x07E0, 0x001F, 0)) {
        *out = {2, 1, 0x8050, 0x1907, 0x8363, false, true, false};
        return true;
    }
    // Must precede the plain 8-bit case, which tests the bit count alone and would otherwise take
    // paletted files too.
    if ((flags & DDPF_PALETTEINDEXED8) && bits == 8) {
        *out = {1, 1, 0x8051, 0x80E1, 0x1401, false, false, true};
        return true;
    }
    if (bits == 8) {
        *out = {1, 1, 0x1909, 0x1909, 0x1401, false, false, false};
        return true;
    }
    return false;
}

}  // namespace

// Counts the halvings down to 1, the first level included: 8 gives 4 (8, 4, 2, 1), and both 0 and
// 1 give 1.
uint32_t tvxMaximumLevelCount(uint32_t largest) {
    uint32_t n = 1;
    while (largest > 1) largest >>= 1, ++n;
    return n;
}

bool tvxIsPVRTC(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kPVRTCHeaderSize || le32(bytes + 44) != kPVRTCTag) return false;
    const uint32_t format = le32(bytes + 16) & 0xFF;
    return format == 0x18 || format == 0x19;
}

bool tvxReadPVRTC(const uint8_t* bytes, size_t length, TVXImagePVRTCInfo* info, TVXContainerImage* out) {
    if (!tvxIsPVRTC(bytes, length) || !info || !info->levels) return false;
    const bool fourBits = (le32(bytes + 16) & 0xFF) == 0x19;
    out->height = le32(bytes + 4);
    out->width = le32(bytes + 8);
    out->hasAlpha = le32(bytes + 40) != 0;
    info->glInternalFormat = 0x84EE;
    info->bitsPerPixel = le32(bytes + 24);
    const uint64_t dataSize = le32(bytes + 20);
    const uint64_t available = length - kPVRTCHeaderSize;
    const uint32_t blockWidth = fourBits ? 4 : 8;
    // Widened to 64 bits for the arithmetic; taken counts level bytes after the header and never
    // passes available, so the subtraction below cannot wrap.
    uint64_t width = out->width, height = out->height, taken = 0;
    const uint32_t maximum = tvxMaximumLevelCount(std::max(out->width, out->height));
    // Stops at the data size the header states or at the level cap, whichever comes first. A
    // stated size of 0 yields an empty list and still returns true.
    for (uint32_t level = 0; taken < dataSize && level < maximum; ++level) {
        // Blocks are 8 bytes, with at least two counted each way. With 4-pixel-wide blocks, 16 x
        // 16 takes 8 * 4 * 4 = 128 bytes, while 8 x 8 and 4 x 4 both take 32.
        const u128 size = u128(8) * std::max<uint64_t>(width / blockWidth, 2) * (height < 8 ? 2 : height / 4);
        // The level list ends where the bytes do.
        if (size > available - taken) break;
        appendLevel(info->levels, bytes + kPVRTCHeaderSize + taken, uint64_t(size));
        taken += uint64_t(size);
        width = std::max<uint64_t>(width / 2, 1);
        height = std::max<uint64_t>(height / 2, 1);
    }
    return true;
}

bool tvxHasDDSHeader(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kDDSHeaderSize) return false;
    const uint32_t flags = le32(bytes + 8);
    return le32(bytes) == kDDSMagic && le32(bytes + 4) == 124 && (flags & DDSD_CAPS) && (flags & DDSD_PIXELFORMAT);
}

// On false, the record, the size and levels already appended may have been written, so the results
// count only on true.
bool tvxReadDDS(const uint8_t* bytes, size_t length, TVXImageDDSInfo* info, TVXContainerImage* out) {
    if (!tvxHasDDSHeader(bytes, length) || !info || !info->levels) return false;
    const uint32_t headerFlags = le32(bytes + 8);
    uint32_t y = le32(bytes + 12), x = le32(bytes + 16);
    const uint32_t pitch = le32(bytes + 20);
    const uint32_t mipCount = le32(bytes + 28);
    const uint32_t pixelFlags = le32(bytes + 80), fourCC = le32(bytes + 84), bits = le32(bytes + 88);
    const uint32_t masks[4] = {le32(bytes + 92), le32(bytes + 96), le32(bytes + 100), le32(bytes + 104)};
    TVX_ASSERT_TEXT("!(xSize & (xSize-1))", !(x & (x - 1)), "%s", "assertion in DDS loading");
    TVX_ASSERT_TEXT("!(ySize & (ySize-1))", !(y & (y - 1)), "%s", "assertion in DDS loading");
    if (x == 0 || y == 0) return false;
    Layout layout;
    if (!chooseLayout(pixelFlags, fourCC, bits, masks, &layout)) return false;
    info->compressed = layout.compressed;
    info->swapBytes = layout.swapBytes;
    info->paletted = layout.paletted;
    info->blockSize = layout.blockSize;
    info->blockBytes = layout.blockBytes;
    info->glInternalFormat = layout.internalFormat;
    info->glPixelFormat = layout.pixelFormat;
    info->glPixelType = layout.pixelType;
    out->width = x;
    out->height = y;
    out->hasAlpha = masks[3] != 0;
    uint32_t levels = (headerFlags & DDSD_MIPMAPCOUNT) ? mipCount : 1;
    // Limits the header's count to what the size allows: 0 becomes 1, and a 16 x 4 image has at
    // most 5 levels.
    levels = std::clamp<uint32_t>(levels, 1, tvxMaximumLevelCount(std::max(x, y)));
    uint64_t at = kDDSHeaderSize;
    const uint64_t bs = layout.blockSize;
    if (layout.paletted) {
        // Each check the layout relies on: a file that breaks one is not read.
        if (!TVX_ASSERT_TEXT("hdr.dwFlags & DDSD_PITCH", headerFlags & DDSD_PITCH, "%s", "assertion in DDS loading") ||
            !TVX_ASSERT_TEXT("hdr.sPixelFormat.dwRGBBitCount == 8", bits == 8, "%s", "assertion in DDS loading") ||
            !TVX_ASSERT_TEXT("size == x * y * ddsInfo->_blockBytes", uint64_t(pitch) * y == uint64_t(x) * y, "%s",
                             "assertion in DDS loading"))
            return false;
        // The palette is 256 entries of 4 bytes, so any index byte stays within it.
        if (length - at < 1024) return false;
        const uint8_t* palette = bytes + at;
        at += 1024;
        for (uint32_t level = 0; level < levels; ++level) {
            const uint64_t count = uint64_t(x) * y;
            // Checked before the allocation, which keeps the expanded buffer to at most four times
            // the bytes left in the file.
            if (count > length - at) return false;
            KsBytes expanded(size_t(count) * 4);
            // Each index becomes its 4 palette bytes in their stored order, so the level handed on
            // is 4 bytes per pixel although blockBytes is 1.
            for (uint64_t i = 0; i < count; ++i) std::copy_n(palette + 4 * bytes[at + i], 4, &expanded[size_t(i) * 4]);
            RfArrayAppendValue(info->levels, RfDataCreateWithBytes(std::move(expanded)).get());
            at += count;
            x = half(x), y = half(y);
        }
        return true;
    }
    for (uint32_t level = 0; level < levels; ++level) {
        // Computed in 128 bits because two 32-bit sides times the pixel bytes can exceed 64.
        // Compressed sides count as at least one block: with 8-byte blocks, 8 x 8 takes 8 * (8 * 2
        // / 4) = 32 bytes and 2 x 2 takes 8.
        const u128 size =
            layout.compressed
                ? u128(layout.blockBytes) * (u128(std::max<uint64_t>(y, bs)) * (std::max<uint64_t>(x, bs) / bs) / bs)
                : u128(x) * y * layout.blockBytes;
        if (size > length - at) return false;
        appendLevel(info->levels, bytes + at, uint64_t(size));
        at += uint64_t(size);
        x = half(x), y = half(y);
    }
    return true;
}

}  // namespace detail

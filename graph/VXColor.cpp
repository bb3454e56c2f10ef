/*
 * Hands out process-wide colour spaces by index and does colour arithmetic on plain doubles. A
 * colour space is made under a mutex on first request and then read from an atomic slot without
 * locking. The HSL conversions and the lookup table builder keep no state and do not clamp their
 * inputs, so callers must keep components in range.
 */
#include "graph/VXColor.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Dy/DyColorSpace.h"

namespace {

// Slots are null until first use and are indexed directly by the public index, so slot 0 stays
// empty. A filled slot is not replaced.
std::atomic<DyColorSpace*> gIndexedColorSpaces[12];

std::mutex& colorSpaceMutex() {
    static std::mutex m;
    return m;
}

Ref<DyColorSpace> createIndexedColorSpace(int index) {
    switch (index) {
        case 1: return DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
        case 2: return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
        case 3: return DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
        case 4: return DyColorSpaceCreateDeviceGray();
        case 5: return DyColorSpaceCreateDeviceRGB();
        case 6: return DyColorSpaceCreateDeviceCMYK();
        case 7:
            // Without a windowing system there is no display to ask (the caller reports it).
            return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
        case 8: return DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
        case 9:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::SMPTE_C, DyVideoTransferFunction::ITU_R_709,
                                                         DyVideoMatrix::ITU_R_601);
        case 10:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::EBU_3213, DyVideoTransferFunction::ITU_R_709,
                                                         DyVideoMatrix::ITU_R_601);
        case 11:
            return DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries::ITU_R_709,
                                                         DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
        default: return nullptr;
    }
}

double hueChannel(double p, double q, double t) {
    // One correction is enough for a hue in 0 to 1, since the callers' shift of a third keeps t
    // between -1/3 and 4/3.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (6 * t < 1) return p + (q - p) * 6 * t;
    if (2 * t < 1) return q;
    if (3 * t < 2) return p + (q - p) * (2.0 / 3.0 - t) * 6;
    return p;
}

// The low eight bits of a component truncated towards zero.
uint32_t byteOf(double v) {
    // Converting a NaN or a double beyond the int64_t range is undefined behaviour, so such values
    // become 0 first; the limit lies just under 2^63. Values outside a byte wrap instead of
    // clamping: 256 gives 0 and -1 gives 255.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFF;
}

}  // namespace

DyColorSpace* VXGetIndexedColorSpace(int index) {
    if (index < 1 || index > 11) GFException(KsInvalidArgumentException, "Colorspace index (%i) is not valid", index);
    DyColorSpace* space = gIndexedColorSpaces[index].load(std::memory_order_acquire);
    if (space) return space;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(colorSpaceMutex());
        // Another thread may have filled the slot between the unlocked load and taking the lock;
        // without this second look, two spaces could be made for one index.
        space = gIndexedColorSpaces[index].load(std::memory_order_relaxed);
        if (!space) {
            space = createIndexedColorSpace(index).leak();  // kept for the life of the process
            if (space) gIndexedColorSpaces[index].store(space, std::memory_order_release);
            created = true;
        }
    }
    // Logging and raising wait until the lock is released. The flag limits this message to the
    // call that did the creating.
    if (created && index == 7) GFDebug("Failed retrieving main display colorspace - using GenericRGB instead");
    if (!space) GFException(KsInternalInconsistencyException, "Failed creating colorspace for index (%i)", index);
    return space;
}

void Color_HSL2RGB(double* red, double* green, double* blue, double hue, double saturation, double lightness) {
    double r, g, b;
    if (saturation == 0) {
        r = g = b = lightness;
    } else {
        double q = lightness < 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
        // p and q lie equally far from the lightness. Pure red (hue 0, saturation 1, lightness
        // 0.5) gives q = 1 and p = 0, so red takes q while green and blue take p.
        double p = 2 * lightness - q;
        r = hueChannel(p, q, hue + 1.0 / 3.0);
        g = hueChannel(p, q, hue);
        b = hueChannel(p, q, hue - 1.0 / 3.0);
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
}

void Color_RGB2HSL(double* hue, double* saturation, double* lightness, double red, double green, double blue) {
    double mx = std::max(red, std::max(green, blue)), mn = std::min(red, std::min(green, blue));
    double l = (mx + mn) / 2, h = 0, s = 0;
    // Greys skip this block, which would divide by zero, and keep hue and saturation 0.
    if (mx != mn) {
        double d = mx - mn;
        s = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
        // On a tie red loses: yellow (1, 1, 0) takes the green branch, (0 - 1) / 1 + 2 = 1, hue
        // 1/6. Magenta (1, 0, 1) takes the last one, hue 5/6.
        if (red > green && red > blue)
            h = (green - blue) / d;
        else if (green >= red && green > blue)
            h = (blue - red) / d + 2;
        else
            h = (red - green) / d + 4;
        h /= 6;
        // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6, which wraps to about
        // 0.917.
        if (h < 0) h += 1;
    }
    *hue = h;
    *saturation = s;
    *lightness = l;
}

void MakeCLUT(uint32_t table[256], const double first[4], const double middle[4], const double last[4]) {
    auto premultiplied = [](const double c[4], double out[4]) {
        out[0] = c[0] * c[3] * 255;
        out[1] = c[1] * c[3] * 255;
        out[2] = c[2] * c[3] * 255;
        out[3] = c[3] * 255;
    };
    double a[4], b[4], c[4];
    premultiplied(first, a);
    premultiplied(middle, b);
    premultiplied(last, c);
    auto entry = [](const double v[4]) {
        return byteOf(v[2]) << 24 | byteOf(v[1]) << 16 | byteOf(v[0]) << 8 | byteOf(v[3]);
    };
    double cur[4], step[4];
    for (int k = 0; k < 4; ++k) {
        cur[k] = a[k];
        step[k] = (b[k] - a[k]) / 127;
    }
    for (int i = 0; i < 127; ++i) {
        table[i] = entry(cur);
        for (int k = 0; k < 4; ++k) cur[k] += step[k];
    }
    // Restarting from the exact middle colour drops the rounding error gathered so far. Entry 127
    // is the middle colour, and entry 255 lies 128 of 129 steps towards the last, one step short
    // of it.
    for (int k = 0; k < 4; ++k) {
        cur[k] = b[k];
        step[k] = (c[k] - b[k]) / 129;
    }
    for (int i = 127; i < 256; ++i) {
        table[i] = entry(cur);
        for (int k = 0; k < 4; ++k) cur[k] += step[k];
    }
}

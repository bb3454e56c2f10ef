/*
 * Turns an image into four histograms of 256 bins each, holding the share of pixels per bin.
 * Execute picks a working format close to what the image's provider supports, has the image
 * rendered into a pixel buffer of that format, lets countPixels fill one table per channel, and
 * divides by the pixel count before publishing. Grey images give one histogram that all four
 * outputs share. Failures return false before any output is set, while a missing image clears the
 * outputs and succeeds.
 */
#include "patches/visual/VXImageHistogram.h"

#include <cmath>
#include <cstring>

#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXImageHistogram)

namespace {

// Splits 0 to 1 into 256 equal bins: 0.5 falls in bin 128 and 0.999 in bin 255. Values of 1 and
// more, infinity included, are counted in the last bin, so no pixel is lost from the total.
inline size_t floatBin(float v) {
    if (!(v > 0)) return 0;  // below 0, and not a number
    if (v >= 1) return 255;
    return std::min<size_t>(size_t(v * 256.0f), 255);
}

// Requires pixels above 0, which execute checks first. A bin with 1000 of 4000 pixels becomes
// 0.25, and the bins add up to about 1.
Ref<VXStructure> histogram(const VXImageHistogram::Counts& counts, double pixels) {
    KsArray members;
    members.reserve(256);
    for (uint64_t n : counts) members.push_back(KsValue(float(double(n) / pixels)));
    return VXStructure::makeWithMembers(members);
}

KsValue valueOf(const Ref<VXStructure>& s) { return s ? KsValue(Ref<KsObject>(s)) : KsValue(); }

}  // namespace

bool VXImageHistogram::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

// Formats are compared by pointer, so the buffer must use the shared format objects. On an unknown
// format it returns false and leaves out and channels untouched. The caller must give out room for
// four tables.
bool VXImageHistogram::countPixels(const VXImagePixelBuffer* buffer, Counts* out, int* channels) {
    VXPixelFormat* format = buffer->pixelFormat();
    const bool grey8 = format == VXPixelFormat::pixelFormatI8(), greyF = format == VXPixelFormat::pixelFormatIf();
    const bool argb8 = format == VXPixelFormat::pixelFormatARGB8(), rgbaF = format == VXPixelFormat::pixelFormatRGBAf();
    if (!grey8 && !greyF && !argb8 && !rgbaF) return false;
    *channels = grey8 || greyF ? 1 : 4;
    // Local tables: the pixels cannot alias them, so the loops keep their reads in registers.
    Counts counts[4] = {};
    const uint64_t width = buffer->pixelsWide(), height = buffer->pixelsHigh(), rowBytes = buffer->bytesPerRow();
    const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
    for (uint64_t y = 0; y < height; ++y) {
        // Rows are stepped by the buffer's own row size, as they may be padded beyond the pixel
        // data.
        const uint8_t* row = base + y * rowBytes;
        if (grey8) {
            for (uint64_t x = 0; x < width; ++x) ++counts[0][row[x]];
        } else if (argb8) {
            for (uint64_t x = 0; x < width; ++x, row += 4) {
                ++counts[0][row[0]];
                ++counts[1][row[1]];
                ++counts[2][row[2]];
                ++counts[3][row[3]];
            }
        } else if (greyF) {
            for (uint64_t x = 0; x < width; ++x) {
                float v;
                // Copying the bytes avoids reading a float through a byte pointer, which would
                // rest on alignment and aliasing.
                std::memcpy(&v, row + 4 * x, 4);
                ++counts[0][floatBin(v)];
            }
        } else {
            for (uint64_t x = 0; x < width; ++x, row += 16) {
                float v[4];
                std::memcpy(v, row, 16);
                ++counts[0][floatBin(v[0])];
                ++counts[1][floatBin(v[1])];
                ++counts[2][floatBin(v[2])];
                ++counts[3][floatBin(v[3])];
            }
        }
    }
    // For a grey buffer just out[0] is written.
    for (int c = 0; c < *channels; ++c) out[c] = counts[c];
    return true;
}

bool VXImageHistogram::execute(VXContext* context, double, const KsDictionary&) {
    VXImage* image = inputImage->imageValue();
    VXStructurePort* outputs[4] = {outputRedHistogram, outputGreenHistogram, outputBlueHistogram, outputAlphaHistogram};
    if (!image) {
        for (VXStructurePort* p : outputs) p->setStructureValue(KsValue());
        return true;
    }
    auto* graphics = ksCast<VXGraphicsContext>(context);
    if (!graphics) return false;
    VXImageManager* manager = graphics->imageManager();
    VXImageProvider* provider = image->provider();
    std::vector<VXPixelFormat*> formats = provider->supportedPixelBufferFormatsForManager(manager);
    // Texture formats are only a fallback for providers that offer no pixel buffer format.
    if (formats.empty()) formats = provider->supportedTextureBufferFormatsForManager(manager);
    if (formats.empty() || !formats.front()) return false;
    // The first format listed decides. Anything but intensity is counted as four channels, and
    // anything but integer as floats, so wider float data is not cut down to bytes.
    const bool grey = formats.front()->pixelColorModel() == kVXPixelColorModel_Intensity;
    const bool bytes = formats.front()->pixelType() == kVXPixelType_Integer;
    VXPixelFormat* working = grey ? (bytes ? VXPixelFormat::pixelFormatI8() : VXPixelFormat::pixelFormatIf())
                                  : (bytes ? VXPixelFormat::pixelFormatARGB8() : VXPixelFormat::pixelFormatRGBAf());
    const std::optional<KsDictionary>& options = graphics->imageManagerDefaultOptions();
    Ref<VXImagePixelBuffer> buffer = image->createPixelBufferForManager(
        manager, working, DyRectMake(0, 0, 0, 0), working->defaultColorSpace(), options ? &*options : nullptr);
    // The channel order further down is chosen from the working format, so a buffer in another
    // format would mix up the colours.
    if (!buffer || buffer->pixelFormat() != working) return false;

    Counts counts[4];
    int channels = 0;
    if (!countPixels(buffer.get(), counts, &channels)) return false;
    // Each side is converted before multiplying, so the product cannot wrap around as an integer.
    // An empty buffer stops here, before the division.
    const double pixels = double(buffer->pixelsWide()) * double(buffer->pixelsHigh());
    if (!(pixels > 0)) return false;
    if (channels == 1) {
        const KsValue one = valueOf(histogram(counts[0], pixels));
        for (VXStructurePort* p : outputs) p->setStructureValue(one);
        return true;
    }
    // The channels of the buffer's layout, in the order of the outputs (red, green, blue, alpha).
    const int order[4] = {
        working == VXPixelFormat::pixelFormatARGB8() ? 1 : 0, working == VXPixelFormat::pixelFormatARGB8() ? 2 : 1,
        working == VXPixelFormat::pixelFormatARGB8() ? 3 : 2, working == VXPixelFormat::pixelFormatARGB8() ? 0 : 3};
    // For ARGB bytes the order is 1, 2, 3, 0: red comes from table 1 and alpha from table 0. For
    // RGBA floats the tables are already in output order.
    for (int i = 0; i < 4; ++i) outputs[i]->setStructureValue(valueOf(histogram(counts[order[i]], pixels)));
    return true;
}

/*
 * Holds pixels described by samples and a colour-space name, and converts them from 2-D and filter
 * images and back to 2-D images and TIFF data. Both image factories first make an empty
 * representation that owns cleared memory, then fill its first plane. The way out runs from the
 * name and profile property to a colour space, then to an image, then to a file, and a failure at
 * an earlier step ends the later ones with null or empty. The plane pointers aim either into the
 * owned buffer or into the maker's memory, so reallocating that buffer means setting them again.
 */
#include "platform/KsApp/KsBitmapImageRep.h"

#include <cmath>
#include <cstring>

#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyPixelLayout.h"
#include "platform/Fm/FmContext.h"
#include "platform/Fm/FmImage.h"
#include "platform/Ks/core/KsFormat.h"

const char* const kKsCalibratedWhiteColorSpace = "KsCalibratedWhiteColorSpace";
const char* const kKsCalibratedRGBColorSpace = "KsCalibratedRGBColorSpace";
const char* const kKsDeviceWhiteColorSpace = "KsDeviceWhiteColorSpace";
const char* const kKsDeviceRGBColorSpace = "KsDeviceRGBColorSpace";
const char* const kKsDeviceCMYKColorSpace = "KsDeviceCMYKColorSpace";
const char* const kKsImageColorProfileData = "KsImageColorProfileData";

KS_DEFINE_CLASS(KsImageRep, KsObject, nullptr)
KS_DEFINE_CLASS(KsBitmapImageRep, KsImageRep, nullptr)
KS_REGISTER_CLASS(KsBitmapImageRep)

KsImageRep::~KsImageRep() = default;
KsBitmapImageRep::~KsBitmapImageRep() = default;

namespace {

// The name is compared by address, so callers pass the kDy constant itself; a different pointer
// selects RGB. The result is borrowed from the static references, so a caller that keeps it needs
// a Ref of its own.
DyColorSpace* genericSpace(const char* name) {
    // Made once: each comparison with them is by profile digest.
    static Ref<DyColorSpace> gray = DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
    static Ref<DyColorSpace> rgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    return name == kDyColorSpaceGenericGray ? gray.get() : rgb.get();
}

// Colours of a name's model: 1 (white), 3 (RGB), 4 (CMYK); 0 for an unknown name.
int colorsOfName(const std::string& name) {
    // Here the name is a std::string, so characters are compared, not addresses, and a name built
    // at run time matches too.
    if (name == kKsCalibratedWhiteColorSpace || name == kKsDeviceWhiteColorSpace) return 1;
    if (name == kKsCalibratedRGBColorSpace || name == kKsDeviceRGBColorSpace) return 3;
    if (name == kKsDeviceCMYKColorSpace) return 4;
    return 0;
}

// The 2-D bitmap info of a representation's interleaved layout: the alpha placement by the format
// flags, the byte order that reads samples in the machine's order.
uint32_t bitmapInfoFor(size_t bitsPerSample, bool hasAlpha, bool hasPadding, uint32_t format) {
    // The alpha-first flag also places the unused sample of a layout that has padding but no
    // alpha.
    const bool first = format & KsAlphaFirstBitmapFormat;
    uint32_t alpha = kDyImageAlphaNone;
    // Alpha takes precedence: padding is looked at only when there is none, because the info has
    // room for one extra sample.
    if (hasAlpha) {
        const bool straight = format & KsAlphaNonpremultipliedBitmapFormat;
        alpha = first ? (straight ? kDyImageAlphaFirst : kDyImageAlphaPremultipliedFirst)
                      : (straight ? kDyImageAlphaLast : kDyImageAlphaPremultipliedLast);
    } else if (hasPadding) {
        alpha = first ? kDyImageAlphaNoneSkipFirst : kDyImageAlphaNoneSkipLast;
    }
    uint32_t info = alpha;
    // 8-bit samples get no order flag, so their bytes stay in memory order. For example, 16-bit
    // samples with alpha and format 0 give premultiplied-last combined with the 16-bit
    // little-endian flag.
    if (bitsPerSample == 16) info |= kDyBitmapByteOrder16Little;
    // 32 bits implies floating point here, since initWithPlanes refuses 32-bit samples without the
    // float flag.
    if (bitsPerSample == 32) info |= kDyBitmapByteOrder32Little | kDyBitmapFloatComponents;
    return info;
}

}  // namespace

const char* KsColorSpaceNameForDyColorSpace(const DyColorSpace* space) {
    if (!space) return nullptr;
    // Device spaces are recognised by kind alone; a profile space leaves the switch and is
    // compared with the two generic spaces.
    switch (space->kind()) {
        case DyColorSpace::Kind::DeviceGray: return kKsDeviceWhiteColorSpace;
        case DyColorSpace::Kind::DeviceRGB: return kKsDeviceRGBColorSpace;
        case DyColorSpace::Kind::DeviceCMYK: return kKsDeviceCMYKColorSpace;
        case DyColorSpace::Kind::Profile: break;
    }
    if (DyColorSpaceEqualToColorSpace(space, genericSpace(kDyColorSpaceGenericGray)))
        return kKsCalibratedWhiteColorSpace;
    if (DyColorSpaceEqualToColorSpace(space, genericSpace(kDyColorSpaceGenericRGB))) return kKsCalibratedRGBColorSpace;
    // Null tells makeWithDyImage that the name alone would lose the space, so it stores the
    // profile as well.
    return nullptr;
}

Ref<KsBitmapImageRep> KsBitmapImageRep::make(uint8_t* const* planes, size_t width, size_t height, size_t bitsPerSample,
                                             size_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                                             const std::string& colorSpaceName, uint32_t bitmapFormat,
                                             size_t bytesPerRow, size_t bitsPerPixel) {
    // The Ref takes over the new object, so a refused description releases it when make returns
    // null.
    Ref<KsBitmapImageRep> rep = Ref<KsBitmapImageRep>::adopt(new KsBitmapImageRep());
    if (!rep->initWithPlanes(planes, width, height, bitsPerSample, samplesPerPixel, hasAlpha, isPlanar, colorSpaceName,
                             bitmapFormat, bytesPerRow, bitsPerPixel))
        return nullptr;
    return rep;
}

bool KsBitmapImageRep::initWithPlanes(uint8_t* const* planes, size_t width, size_t height, size_t bitsPerSample,
                                      size_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                                      const std::string& colorSpaceName, uint32_t bitmapFormat, size_t bytesPerRow,
                                      size_t bitsPerPixel) {
    if (!DyImageSizeAllowed(width, height)) return false;
    const bool isFloat = bitmapFormat & KsFloatingPointSamplesBitmapFormat;
    // The float flag and the sample size must agree: 32 bits with the flag, 8 or 16 without it.
    if (isFloat ? bitsPerSample != 32 : (bitsPerSample != 8 && bitsPerSample != 16)) return false;
    if (samplesPerPixel < 1 || samplesPerPixel > 5 || (hasAlpha && samplesPerPixel < 2)) return false;
    // In a planar layout each plane holds one sample per pixel. Four 8-bit samples therefore need
    // 32 bits a pixel interleaved, but 8 in each plane.
    const size_t minimumPixelBits = isPlanar ? bitsPerSample : bitsPerSample * samplesPerPixel;
    if (bitsPerPixel == 0) bitsPerPixel = minimumPixelBits;
    // A pixel may be wider than its samples, which leaves padding, but it must fill whole bytes
    // because rows are addressed by byte.
    if (bitsPerPixel < minimumPixelBits || bitsPerPixel % 8 != 0 || bitsPerPixel > 256) return false;
    // Ten pixels of 32 bits need 40 bytes a row; a caller may give more to pad its rows, never
    // less.
    const size_t minimumRow = width * (bitsPerPixel / 8);
    if (bytesPerRow == 0) bytesPerRow = minimumRow;
    if (bytesPerRow < minimumRow) return false;

    width_ = width;
    height_ = height;
    bitsPerSample_ = bitsPerSample;
    samplesPerPixel_ = samplesPerPixel;
    hasAlpha_ = hasAlpha;
    planar_ = isPlanar;
    colorSpaceName_ = colorSpaceName;
    format_ = bitmapFormat;
    bytesPerRow_ = bytesPerRow;
    bitsPerPixel_ = bitsPerPixel;
    size_ = DySizeMake(double(width), double(height));
    const size_t planeCount = numberOfPlanes();
    // A null first plane counts as no planes at all and leads to owned memory, while a gap among
    // the later planes is an error.
    if (planes && planes[0]) {
        for (size_t i = 0; i < planeCount; ++i) {
            if (!planes[i]) return false;
            planes_[i] = planes[i];
        }
    } else {
        // All planes share one zeroed block, and running out of memory becomes a false return
        // instead of an exception.
        try {
            owned_.assign(bytesPerRow * height * planeCount, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Planes lie back to back. Three 8-bit planes of 10 by 4 pixels with 10-byte rows start at
        // offsets 0, 40 and 80.
        for (size_t i = 0; i < planeCount; ++i) planes_[i] = owned_.data() + i * bytesPerRow * height;
    }
    return true;
}

Ref<KsBitmapImageRep> KsBitmapImageRep::makeWithFmImage(const FmImage* image) {
    if (!image || image->isInfinite()) return nullptr;
    DyRect extent = DyRectIntegral(image->extent());
    // These tests come before the casts to size_t, because converting a NaN, an infinity or an
    // out-of-range double to an integer is undefined.
    if (DyRectIsNull(extent) || DyRectIsEmpty(extent) || !std::isfinite(extent.size.width) ||
        !std::isfinite(extent.size.height) || extent.size.width > double(kDyImageMaxSide) ||
        extent.size.height > double(kDyImageMaxSide))
        return nullptr;
    const size_t w = size_t(extent.size.width), h = size_t(extent.size.height);
    if (!DyImageSizeAllowed(w, h)) return nullptr;
    // Format 0 means alpha last and premultiplied, and the row length of 0 becomes four bytes
    // times the width. Both this layout and the calibrated RGB name have to match the format and
    // colour space given to render below.
    Ref<KsBitmapImageRep> rep = make(nullptr, w, h, 8, 4, true, false, kKsCalibratedRGBColorSpace, 0, 0, 32);
    if (!rep) return nullptr;
    // Filter images render on a software context of their own; it lives as long as the process,
    // so that no OpenGL object is released during the exit, and its own lock serialises threads.
    static FmContext* renderer = FmContext::makeBitmapContext(nullptr).leak();
    if (!renderer || !renderer->render(image, rep->bitmapData(), rep->bytesPerRow(), extent, kFmFormatRGBA8,
                                       genericSpace(kDyColorSpaceGenericRGB)))
        return nullptr;
    return rep;
}

Ref<KsBitmapImageRep> KsBitmapImageRep::makeWithDyImage(const DyImage* image) {
    if (!image) return nullptr;
    DyColorSpace* space = image->colorSpace();
    const DyColorSpaceModel model = DyColorSpaceGetModel(space);
    int colors = 0;
    const char* name = KsColorSpaceNameForDyColorSpace(space);
    switch (model) {
        case DyColorSpaceModel::Monochrome: colors = 1; break;
        case DyColorSpaceModel::RGB: colors = 3; break;
        // A CMYK space with a profile of its own ends here with 0 colours, since no calibrated
        // CMYK name exists to carry it; grey and RGB have such a fallback.
        case DyColorSpaceModel::CMYK: colors = name ? 4 : 0; break;  // only the device CMYK has a name
        default: break;
    }
    if (colors == 0) return nullptr;
    DyPixelLayout source;
    if (!DyPixelLayoutMake(image->bitsPerComponent(), image->bitsPerPixel(), image->bitmapInfo(), colors, &source))
        return nullptr;
    uint32_t format = 0;
    // Set for an unused leading sample as well as for alpha, so that the padding keeps its place.
    if (source.alphaFirst) format |= KsAlphaFirstBitmapFormat;
    // An unused sample is not alpha, so it never sets the nonpremultiplied flag.
    if (source.extraIsAlpha && !source.premultiplied) format |= KsAlphaNonpremultipliedBitmapFormat;
    if (source.isFloat) format |= KsFloatingPointSamplesBitmapFormat;
    if (source.bitsPerComponent == 32 && !source.isFloat) return nullptr;  // 32-bit integers have no sample type here
    // The unused sample is left out of the count but stays in the bits per pixel: 8-bit RGB with a
    // skipped byte has 3 samples in 32 bits.
    const size_t samples = size_t(colors) + (source.extraIsAlpha ? 1 : 0);
    Ref<KsBitmapImageRep> rep =
        make(nullptr, image->width(), image->height(), image->bitsPerComponent(), samples, source.extraIsAlpha, false,
             name ? name : (colors == 1 ? kKsCalibratedWhiteColorSpace : kKsCalibratedRGBColorSpace), format, 0,
             image->bitsPerPixel());
    if (!rep) return nullptr;
    // The calibrated name given above is only a stand-by for the model; createDyColorSpace reads
    // this property to get the real space back.
    if (!name && space) rep->setProperty(kKsImageColorProfileData, KsValue::data(space->iccData()));

    // The same layout in the machine's order: rows copied as they are when the orders agree, else
    // pixel by pixel.
    DyPixelLayout target;
    // The padding is passed separately because the representation has no flag for it. The target
    // is built from the same helper that createDyImage uses, so both read the copied samples
    // alike.
    if (!DyPixelLayoutMake(
            rep->bitsPerSample_, rep->bitsPerPixel_,
            bitmapInfoFor(rep->bitsPerSample_, rep->hasAlpha_, source.hasExtra && !source.extraIsAlpha, rep->format_),
            colors, &target))
        return nullptr;
    const KsBytes& pixels = image->pixels();
    // Only the pixels are copied, not the padding after them: with 10 pixels of 4 bytes, 40 bytes
    // move even if the source rows lie 64 apart.
    const size_t rowBytes = image->width() * source.bytesPerPixel;
    // Sample size, pixel size and alpha placement were carried over above, so byte order is what
    // remains to compare.
    const bool sameOrder = source.reversed == target.reversed && source.littleEndian == target.littleEndian;
    for (size_t y = 0; y < image->height(); ++y) {
        const uint8_t* from = pixels.data() + y * image->bytesPerRow();
        uint8_t* to = rep->planes_[0] + y * rep->bytesPerRow_;
        if (sameOrder) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (size_t x = 0; x < image->width(); ++x) {
            // Room for the largest pixel, four colours and alpha.
            float value[5];
            DyPixelRead(source, from + x * source.bytesPerPixel, value);
            DyPixelWrite(target, to + x * target.bytesPerPixel, value);
        }
    }
    return rep;
}

std::string KsBitmapImageRep::description() const {
    return KsFormat("<%@ = %p | %ux%u | %u bits x %u samples%@%@ | %@ | %u bytes a row>", className(),
                    static_cast<const void*>(this), uint64_t(width_), uint64_t(height_), uint64_t(bitsPerSample_),
                    uint64_t(samplesPerPixel_), std::string(hasAlpha_ ? ", alpha" : ""),
                    std::string(planar_ ? ", planar" : ""), colorSpaceName_, uint64_t(bytesPerRow_));
}

KsValue KsBitmapImageRep::valueForProperty(const std::string& name) const {
    std::optional<KsValue> v = properties_.get(name);
    // A missing property reads as a null value, which matches setProperty, where storing null
    // removes the entry.
    return v ? *v : KsValue();
}

void KsBitmapImageRep::setProperty(const std::string& name, const KsValue& value) {
    if (value.isNull())
        properties_.remove(name);
    else
        properties_.set(name, value);
}

Ref<DyColorSpace> KsBitmapImageRep::createDyColorSpace() const {
    const int colors = colorsOfName(colorSpaceName_);
    if (colors == 0) return nullptr;
    // The profile is consulted for the calibrated names alone; a device name ignores the property
    // even if it is set.
    if (colorSpaceName_ == kKsCalibratedWhiteColorSpace || colorSpaceName_ == kKsCalibratedRGBColorSpace) {
        if (const KsBytes* icc = properties_.findData(kKsImageColorProfileData)) {
            Ref<DyColorSpace> profile = DyColorSpaceCreateWithICCProfile(*icc);
            // The component count must fit the name. A three-component profile under the
            // calibrated white name is passed over, and the generic grey space is used.
            if (profile && profile->numberOfComponents() == size_t(colors)) return profile;
        }
        return Ref<DyColorSpace>(genericSpace(colors == 1 ? kDyColorSpaceGenericGray : kDyColorSpaceGenericRGB));
    }
    if (colors == 1) return DyColorSpaceCreateDeviceGray();
    if (colors == 3) return DyColorSpaceCreateDeviceRGB();
    return DyColorSpaceCreateDeviceCMYK();
}

Ref<DyImage> KsBitmapImageRep::createDyImage() const {
    // The image takes one interleaved block, and nothing here weaves separate planes together.
    if (planar_) return nullptr;
    const int colors = colorsOfName(colorSpaceName_);
    // Making a representation does not check the name against the samples, so it happens here.
    // Calibrated RGB needs 3 samples, or 4 with alpha; an unknown name gives null.
    if (colors == 0 || samplesPerPixel_ != size_t(colors) + (hasAlpha_ ? 1 : 0)) return nullptr;
    Ref<DyColorSpace> space = createDyColorSpace();
    const size_t sampleBits = bitsPerSample_ * samplesPerPixel_;
    // One unused sample is what a 2-D layout can skip; any other padding is refused.
    const bool padding = bitsPerPixel_ != sampleBits;
    // 8-bit RGB in 32 bits passes, as 24 + 8 = 32. RGBA in 40 bits is refused, because the extra
    // place is already taken by alpha.
    if (padding && (hasAlpha_ || bitsPerPixel_ != sampleBits + bitsPerSample_)) return nullptr;
    const uint32_t info = bitmapInfoFor(bitsPerSample_, hasAlpha_, padding, format_);
    DyPixelLayout layout;
    if (!DyPixelLayoutMake(bitsPerSample_, bitsPerPixel_, info, colors, &layout)) return nullptr;
    // Copies full rows, padding included, so bytesPerRow_ still holds for the image. Memory
    // supplied by a maker must therefore span bytesPerRow_ times height_ bytes, the last row's
    // padding included. Later changes to the planes do not reach the image.
    KsBytes pixels(planes_[0], planes_[0] + bytesPerRow_ * height_);
    return DyImageCreate(width_, height_, bitsPerSample_, bitsPerPixel_, bytesPerRow_, space.get(), info,
                         std::move(pixels));
}

// Leaves the owned buffer out on purpose: afterwards `other` points at this object's pixels, and a
// caller that wants separate memory must re-aim the planes, as copy does.
void KsBitmapImageRep::copyDescriptionTo(KsBitmapImageRep& other) const {
    other.width_ = width_;
    other.height_ = height_;
    other.bitsPerSample_ = bitsPerSample_;
    other.samplesPerPixel_ = samplesPerPixel_;
    other.hasAlpha_ = hasAlpha_;
    other.planar_ = planar_;
    other.colorSpaceName_ = colorSpaceName_;
    other.format_ = format_;
    other.bytesPerRow_ = bytesPerRow_;
    other.bitsPerPixel_ = bitsPerPixel_;
    other.size_ = size_;
    other.properties_ = properties_;
    for (size_t i = 0; i < 5; ++i) other.planes_[i] = planes_[i];
}

Ref<KsBitmapImageRep> KsBitmapImageRep::copy() const {
    Ref<KsBitmapImageRep> rep = Ref<KsBitmapImageRep>::adopt(new KsBitmapImageRep());
    copyDescriptionTo(*rep);
    if (ownsMemory()) {
        rep->owned_ = owned_;
        // The pointers still aim into the source's buffer, so each is rebuilt from its offset: a
        // plane 40 bytes into the old block lands 40 bytes into the new one. Without this the copy
        // would dangle once the source is gone.
        for (size_t i = 0; i < numberOfPlanes(); ++i)
            rep->planes_[i] = rep->owned_.data() + size_t(planes_[i] - owned_.data());
    }
    return rep;
}

KsBytes KsBitmapImageRep::TIFFRepresentation() const {
    Ref<DyImage> image = createDyImage();
    if (!image) return {};
    // The count of 1 matches the single image added before finalizing; the data is read only after
    // that succeeds.
    Ref<DyImageDestination> destination = DyImageDestinationCreateWithData("public.tiff", 1);
    if (!destination || !DyImageDestinationAddImage(destination.get(), image.get()) ||
        !DyImageDestinationFinalize(destination.get()))
        return {};
    const KsBytes* data = DyImageDestinationGetData(destination.get());
    // Returned by value, so the bytes outlive the local destination that holds them.
    return data ? *data : KsBytes();
}

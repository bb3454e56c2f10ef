/*
 * Turns a provider's image into a bitmap representation, or into an image object holding one. A
 * bitmap the provider already has is reused when nothing about it would change; otherwise the
 * manager renders a pixel buffer and a representation is laid directly over its memory. That
 * representation holds the buffer as its owner, so the pixels live as long as it does. The free
 * functions and image methods at the end are shorthands that go through the general representation
 * call and cast its result.
 */
#include "image/VXExporter_KsImage.h"

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"

const char* const kVXRepresentationTypeKsImage = "KsImage";
const char* const kVXRepresentationTypeKsBitmapImageRep = "KsBitmapImageRep";

namespace {

Ref<VXImageExporter> makeKsImageExporter(VXImageManager* manager) {
    return Ref<VXImageExporter>(VXExporter_KsImage::make(manager));
}
const VXImageExporterClassRecord kKsImageExporterRecord{&makeKsImageExporter};

// Bitmap representations read 8-bit samples in memory order, which the byte-reversed 2-D layouts
// (32-bit little-endian words) are not: those are asked for as their memory-order twins, whose
// bitmap format says the same about alpha.
VXPixelFormat* inMemoryOrder(VXPixelFormat* format) {
    // The alpha position is kept: BGRA read as a little-endian word has alpha in its top byte,
    // just as ARGB has it first in memory. Formats not listed pass through, including a null one,
    // which the caller tests afterwards.
    if (format == VXPixelFormat::pixelFormatBGRA8()) return VXPixelFormat::pixelFormatARGB8();
    if (format == VXPixelFormat::pixelFormatBGRX8()) return VXPixelFormat::pixelFormatXRGB8();
    if (format == VXPixelFormat::pixelFormatKYMC8()) return VXPixelFormat::pixelFormatCMYK8();
    return format;
}

// Both export paths end here. The image's size is the pixel count, so a 640 by 480 bitmap gives an
// image of 640 by 480 units whatever its resolution.
KsValue answer(const std::string& type, Ref<KsBitmapImageRep> rep) {
    if (type == kVXRepresentationTypeKsBitmapImageRep) return KsValue(rep);
    Ref<KsImage> image = KsImage::makeWithSize(DySizeMake(double(rep->pixelsWide()), double(rep->pixelsHigh())));
    image->addRepresentation(rep.get());
    return KsValue(image);
}

}  // namespace

KS_DEFINE_CLASS(VXKsBitmapImageRep, KsBitmapImageRep, nullptr)
KS_REGISTER_CLASS(VXKsBitmapImageRep)

VXKsBitmapImageRep::~VXKsBitmapImageRep() = default;

Ref<VXKsBitmapImageRep> VXKsBitmapImageRep::make(uint8_t* const* planes, size_t width, size_t height,
                                                 size_t bitsPerSample, size_t samplesPerPixel, bool hasAlpha,
                                                 bool isPlanar, const std::string& colorSpaceName,
                                                 uint32_t bitmapFormat, size_t bytesPerRow, size_t bitsPerPixel) {
    Ref<VXKsBitmapImageRep> rep = Ref<VXKsBitmapImageRep>::adopt(new VXKsBitmapImageRep());
    // The first plane is tested before the initialiser runs, so a buffer without a base address
    // gives null instead of a representation over no memory.
    if (!planes || !planes[0] ||
        !rep->initWithPlanes(planes, width, height, bitsPerSample, samplesPerPixel, hasAlpha, isPlanar, colorSpaceName,
                             bitmapFormat, bytesPerRow, bitsPerPixel))
        return nullptr;
    return rep;
}

// The owner is the object whose memory the planes point into. Null is refused with an exception,
// and setting a second owner releases the first.
void VXKsBitmapImageRep::setOwner(KsObject* owner) {
    if (!owner) GFThrowException(this, "setOwner:", KsGenericException, "Argument \"%s\" cannot be null", "owner");
    owner_ = Ref<KsObject>(owner);
}

Ref<KsBitmapImageRep> VXKsBitmapImageRep::copy() const {
    Ref<VXKsBitmapImageRep> rep = Ref<VXKsBitmapImageRep>::adopt(new VXKsBitmapImageRep());
    copyDescriptionTo(*rep);
    // The copy takes its own reference to the same owner, which therefore stays alive even after
    // the original representation is gone.
    rep->owner_ = owner_;
    return rep;
}

// Archiving is refused in both directions: encoding and decoding throw, so neither returns
// normally.
void VXKsBitmapImageRep::encodeWithCoder(KsCoder&) const {
    GFThrowException(this, "encodeWithCoder:", KsInternalInconsistencyException, "Inconsistent state");
}

Ref<KsObject> VXKsBitmapImageRep::initWithCoder(KsCoder&) {
    GFThrowException(this, "initWithCoder:", KsInternalInconsistencyException, "Inconsistent state");
}

// Translates the alpha placement and the float flag; other bits of the info are ignored. For
// example, alpha last with float components gives non-premultiplied plus floating point, while
// premultiplied last gives 0, as that is the default layout.
uint32_t VXKsBitmapFormatForDyBitmapInfo(uint32_t info) {
    uint32_t format = 0;
    switch (info & kDyBitmapAlphaInfoMask) {
        case kDyImageAlphaPremultipliedFirst: format = KsAlphaFirstBitmapFormat; break;
        case kDyImageAlphaLast: format = KsAlphaNonpremultipliedBitmapFormat; break;
        case kDyImageAlphaFirst: format = KsAlphaFirstBitmapFormat | KsAlphaNonpremultipliedBitmapFormat; break;
        // The skipped sample still comes first in memory, so the layout is alpha-first even though
        // the format carries no alpha.
        case kDyImageAlphaNoneSkipFirst: format = KsAlphaFirstBitmapFormat; break;
        default: break;
    }
    if (info & kDyBitmapFloatComponents) format |= KsFloatingPointSamplesBitmapFormat;
    return format;
}

KsClass* VXExporter_KsImage::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_KsImage", VXImageExporter::staticClass(), nullptr);
        cls->setExtension(&kKsImageExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_KsImage)

VXExporter_KsImage::~VXExporter_KsImage() = default;

Ref<VXExporter_KsImage> VXExporter_KsImage::make(VXImageManager* manager) {
    return Ref<VXExporter_KsImage>::adopt(new VXExporter_KsImage(manager));
}

std::vector<std::string> VXExporter_KsImage::supportedRepresentationTypes() const {
    return {kVXRepresentationTypeKsImage, kVXRepresentationTypeKsBitmapImageRep};
}

KsValue VXExporter_KsImage::createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                                       const VXAffineTransform* transformation, const DyRect& requested,
                                                       DyColorSpace* colorSpace, const KsDictionary* options) {
    if ((type != kVXRepresentationTypeKsImage && type != kVXRepresentationTypeKsBitmapImageRep) || !provider) return {};
    DyRect bounds = requested;
    if (DyRectIsEmpty(bounds)) bounds = boundsForProvider(provider, transformation);
    if (DyRectIsEmpty(bounds)) return {};

    // Any transformation object, even an identity one, leads to a render. The bounds must also
    // cover the bitmap exactly from the origin, and a requested colour space must equal the
    // provider's; none requested accepts what is there.
    if (provider->sourceRepresentationType() == kVXRepresentationTypeKsBitmapImageRep && !transformation) {
        Ref<KsBitmapImageRep> source(provider->sourceRepresentation().getIfObject<KsBitmapImageRep>());
        if (source &&
            DyRectEqualToRect(bounds, DyRectMake(0, 0, double(source->pixelsWide()), double(source->pixelsHigh()))) &&
            (!colorSpace || DyColorSpaceEqualToColorSpace(colorSpace, provider->colorSpace())))
            return answer(type, source);
    }

    // Choosing the format may replace this colour space, so the render below uses it and not the
    // argument.
    Ref<DyColorSpace> space(colorSpace);
    VXPixelFormat* format =
        inMemoryOrder(bestPixelFormatWithCompatibility(kVXPixelFormatCompatibility_DyImage, provider, &space));
    if (!format) return {};
    // The caller's options are const, so the flipped state is set on a copy, overriding any value
    // given there.
    KsDictionary copy = options ? *options : KsDictionary();
    copy.set("imageManager.imageBuffer.flippedState", KsValue(int64_t(1), KsNumberType::SInt64));
    Ref<VXImagePixelBuffer> buffer =
        imageManager()->createPixelBufferFromProvider(provider, format, transformation, bounds, space.get(), &copy);
    if (!buffer) return {};

    const uint32_t bitmapFormat = VXKsBitmapFormatForDyBitmapInfo(format->DyBitmapInfo());
    const int32_t model = format->pixelColorModel();
    // Fallback name by colour model. Models other than RGB and intensity have none, so such a
    // buffer can be exported only if its own colour space has a name.
    auto calibratedName = [model]() -> const char* {
        if (model == kVXPixelColorModel_RGB) return kKsCalibratedRGBColorSpace;
        if (model == kVXPixelColorModel_Intensity) return kKsCalibratedWhiteColorSpace;
        return nullptr;
    };
    const char* name = nullptr;
    KsBytes profile;
    DyColorSpace* bufferSpace = buffer->colorSpace();
    // Three cases: no colour space takes the calibrated name alone; a space with a known name uses
    // that name; an unnamed space takes the calibrated name and adds its ICC profile, so that its
    // exact colours are not lost. If that profile cannot be read the export fails, since the
    // calibrated name alone would misstate the colours.
    if (!bufferSpace) {
        name = calibratedName();
    } else if ((name = KsColorSpaceNameForDyColorSpace(bufferSpace)) == nullptr) {
        name = calibratedName();
        if (name) {
            profile = bufferSpace->iccData();
            if (profile.empty()) {
                GFLog("%@: Failed extracting ICC profile data from colorspace %@", description(),
                      bufferSpace->description());
                return {};
            }
        }
    }
    if (!name) return {};

    // The samples are interleaved, so a single plane pointer is enough, matching the false passed
    // for planar below.
    uint8_t* planes[] = {static_cast<uint8_t*>(buffer->baseAddress())};
    Ref<VXKsBitmapImageRep> rep = VXKsBitmapImageRep::make(
        planes, size_t(buffer->pixelsWide()), size_t(buffer->pixelsHigh()), size_t(format->DyBitsPerComponent()),
        size_t(format->pixelSamples()), format->pixelAlpha() != kVXPixelAlpha_None, false, name, bitmapFormat,
        size_t(buffer->bytesPerRow()), size_t(format->DyBitsPerPixel()));
    if (!rep) return {};
    // The representation reads the buffer's memory, and the local reference ends with this
    // function. Without the owner the pixels would be freed while still in use.
    rep->setOwner(buffer.get());
    if (!profile.empty()) rep->setProperty(kKsImageColorProfileData, KsValue::data(std::move(profile)));
    return answer(type, rep);
}

Ref<KsImage> VXImageCreateKsImage(const VXImage* image, VXImageManager* manager, const KsDictionary* options) {
    // A failed export gives an empty value, which the cast turns into a null reference. The value
    // has to stay in a variable until the reference is made, as it may hold the only one.
    KsValue v = VXImageCreateRepresentation(image, kVXRepresentationTypeKsImage, manager, options);
    return Ref<KsImage>(v.getIfObject<KsImage>());
}

Ref<KsBitmapImageRep> VXImageCreateKsBitmapImageRep(const VXImage* image, VXImageManager* manager,
                                                    const KsDictionary* options) {
    KsValue v = VXImageCreateRepresentation(image, kVXRepresentationTypeKsBitmapImageRep, manager, options);
    return Ref<KsBitmapImageRep>(v.getIfObject<KsBitmapImageRep>());
}

Ref<KsImage> VXImage::createKsImageForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateKsImage(this, manager, options);
}

Ref<KsBitmapImageRep> VXImage::createKsBitmapImageRepForManager(VXImageManager* manager,
                                                                const KsDictionary* options) const {
    return VXImageCreateKsBitmapImageRep(this, manager, options);
}

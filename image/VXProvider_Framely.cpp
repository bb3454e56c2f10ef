/*
 * Wraps video frames (pixel buffers, OpenGL buffers and OpenGL textures) as image providers and
 * hands out their content with as little copying as possible. setUp runs once at creation and
 * fixes the format, colour space and texture target that the later methods report and use. Texture
 * requests wrap the frame's texture or one made from it; pixel requests wrap locked frame memory,
 * except for white-is-zero grey, which is copied inverted. The free functions build a VXImage from
 * a frame, optionally apply its clean rectangle and display size, and turn images back into
 * frames.
 */
#include "image/VXProvider_Framely.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXImageTextureBuffer_FyOpenGLTexture.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Fy/FyImageBuffer.h"
#include "platform/Fy/FyOpenGL.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXZGLContext.h"

// Holds a DyColorSpace that takes precedence over the frame's own. A value of another type is
// ignored.
const char* const kVXProviderFramelyForceColorSpace = "framely.forceColorSpace";
// A numeric true value makes VXImageCreateWithFyImageBuffer apply the clean rectangle and display
// size.
const char* const kVXProviderFramelyUseCleanAperture = "framely.useCleanAperture";

namespace {

const VXImageProviderClassRecord kFramelyRecord{&VXProvider_Framely::isCompatibleWithSource,
                                                &VXProvider_Framely::createProviderWithSource};

// Used for pixel buffers that have a surface and for OpenGL buffers that name no target.
constexpr uint32_t kTextureRectangle = 0x84F5;

FyImageBuffer* frameOf(const KsValue& source) { return ksCast<FyImageBuffer>(source.getIfObject()); }

// The pixel-format code of any kind of frame.
uint32_t typeOfFrame(const FyImageBuffer* frame) {
    if (auto* p = ksCast<FyPixelBuffer>(frame)) return p->pixelFormatType();
    if (auto* b = ksCast<FyOpenGLBuffer>(frame)) return b->pixelFormatType();
    if (auto* t = ksCast<FyOpenGLTexture>(frame)) return t->pixelFormatType();
    return 0;
}

// The pixel format of a frame's type code, or null.
VXPixelFormat* formatOfFrame(const FyImageBuffer* buffer, uint32_t type) {
    using F = VXPixelFormat;
    // This code alone does not settle the format: the frame's matrix attachment picks the 601 or
    // the 709 variant. A missing attachment means 601, while one that names another matrix, or is
    // not a string, gives null and makes setUp fail.
    if (type == kFyPixelFormat422YpCbCr8) {
        std::optional<KsValue> matrix = buffer->attachment(kFyImageBufferYCbCrMatrixKey);
        const std::string* name = matrix ? matrix->getIfString() : nullptr;
        if (!matrix) {
            if (GFDebuggingLevel() & 1)
                GFDebug("%@: kFyImageBufferYCbCrMatrixKey not defined for buffer %@",
                        VXProvider_Framely::staticClass()->name(), buffer->description());
            return F::pixelFormat422YpCbCr8_601();
        }
        if (name && *name == kFyImageBufferYCbCrMatrix_ITU_R_601_4) return F::pixelFormat422YpCbCr8_601();
        if (name && *name == kFyImageBufferYCbCrMatrix_ITU_R_709_2) return F::pixelFormat422YpCbCr8_709();
        return nullptr;
    }
    if (type == kFyPixelFormat32ARGB) return F::pixelFormatARGB8();
    if (type == kFyPixelFormat422YpCbCr8_yuvs) return F::pixelFormatYUVS();
    // White-is-zero grey is read as I8 once inverted (see createPixelBufferForManager); the format
    // table carries the movie code 40 on I8 without listing it among the frame formats.
    if (type == kFyPixelFormat8IndexedGray_WhiteIsZero) return F::pixelFormatI8();
    // The remaining codes are looked up in the format table, where the first match wins.
    for (VXPixelFormat* format : F::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_Framely))
        if (format->MvPixelFormat() == type) return format;
    return nullptr;
}

// Spells a type code for the log, highest byte first: 0x42475241 becomes BGRA.
std::string fourCharacters(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((code >> shift) & 0xFF);
    return s;
}

// Release callback of wrapped pixel buffers: undoes the lock and the retain taken in
// createPixelBufferForManager. Unlocking comes first, because the release may destroy the frame.
void releaseLockedFrame(void*, void* info) {
    auto* frame = static_cast<FyPixelBuffer*>(info);
    frame->unlockBaseAddress(0);
    frame->release();
}

}  // namespace

KsClass* VXProvider_Framely::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Framely", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kFramelyRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Framely)

VXProvider_Framely::~VXProvider_Framely() = default;

bool VXProvider_Framely::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    FyImageBuffer* frame = frameOf(source);
    // Planarity is tested here only for OpenGL buffers. Other kinds pass and are left to setUp,
    // which fails when no format matches their code.
    if (!frame || (frame->kind() == FyImageBufferKind::OpenGLBuffer && FyPixelBufferIsPlanar(frame))) return false;
    if (sourceMD5) *sourceMD5 = VXMD5WithPointer(frame);
    return true;
}

Ref<VXImageProvider> VXProvider_Framely::createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    return makeWithFyImageBuffer(source.getIfObject(), options);
}

Ref<VXProvider_Framely> VXProvider_Framely::makeWithFyImageBuffer(KsObject* buffer, const KsDictionary* options) {
    Ref<VXProvider_Framely> made = Ref<VXProvider_Framely>::adopt(new VXProvider_Framely);
    // When setUp fails, the half-built provider is destroyed with the local reference and the
    // caller gets null.
    if (!made->setUp(buffer, options)) return nullptr;
    return made;
}

// Raises when the source is not a frame or when the frame's own colour space does not fit its
// format; returns false when no format or no texture target is found. The format must come first,
// because each colour space candidate is checked against it.
bool VXProvider_Framely::setUp(KsObject* source, const KsDictionary* options) {
    auto* frame = ksCast<FyImageBuffer>(source);
    if (!frame)
        GFThrowException(this, "initWithFyImageBuffer:options:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "(typeID == FyPixelBufferGetTypeID()) || (typeID == FyOpenGLBufferGetTypeID()) || "
                         "(typeID == FyOpenGLTextureGetTypeID())");
    buffer_ = Ref<FyImageBuffer>(frame);
    const DySize size = frame->encodedSize();
    domain_ = VXRegion::regionWithDyRect(DyRectMake(0, 0, size.width, size.height));

    // 1. The pixel format.
    format_ = formatOfFrame(frame, typeOfFrame(frame));
    if (!format_) {
        if (GFLogErrors())
            GFLog("<ERROR> %@: Unable to find corresponding pixel format for type '%@'", staticClass()->name(),
                  fourCharacters(typeOfFrame(frame)));
        return false;
    }

    // 2. The colour space: forced, the frame's own, or from the gamma level.
    Ref<DyColorSpace> space;
    // An accepted forced space ends the search. A rejected one is replaced by the format's
    // default, without looking at the frame's own space or gamma.
    const KsValue* forced = options ? options->find(kVXProviderFramelyForceColorSpace) : nullptr;
    if (auto* given = forced ? ksCast<DyColorSpace>(forced->getIfObject()) : nullptr) {
        if (format_->isValidColorSpace(given)) {
            space = Ref<DyColorSpace>(given);
        } else {
            if (GFLogWarnings())
                GFLog("<WARNING> %@: Invalid forced colorspace %@ for pixel format %@ of buffer %@",
                      staticClass()->name(), given->description(), format_->description(), frame->description());
            space = Ref<DyColorSpace>(format_->defaultColorSpace());
        }
    } else if (DyColorSpace* own = frame->colorSpace()) {
        // Unlike a bad forced space, a frame whose own space contradicts its format is treated as
        // an error and raises.
        if (!format_->isValidColorSpace(own))
            GFThrowException(this, "initWithFyImageBuffer:options:", KsInternalInconsistencyException,
                             "Inconsistent state");
        space = Ref<DyColorSpace>(own);
    }
    if (!space) {
        std::optional<KsValue> gamma = frame->attachment(kFyImageBufferGammaLevelKey);
        // Gamma is compared in rounded tenths, so 2.199 gives 21.99 and then 22, the same as 2.2.
        // A missing or non-numeric attachment gives 0.
        const double g = std::round(10 * (gamma && gamma->isNumeric() ? gamma->doubleValue() : 0.0));
        const int32_t model = format_->pixelColorModel();
        DyColorSpace* chosen = nullptr;
        // Gamma 2.2 selects a space for colour model 2 only; 1.8 does so for models 1 and 2. All
        // other combinations leave chosen null and end with the format's default.
        if (g == 22 && model == 2) chosen = VXGetIndexedColorSpace(9);
        if (g == 18) chosen = model == 2 ? VXGetIndexedColorSpace(2) : model == 1 ? VXGetIndexedColorSpace(1) : nullptr;
        if (chosen && !format_->isValidColorSpace(chosen)) {
            if (GFLogWarnings())
                GFLog("<WARNING> %@: Invalid colorspace %@ for pixel format %@ of buffer %@", staticClass()->name(),
                      chosen->description(), format_->description(), frame->description());
            // Clearing chosen keeps the block below from replacing the default space set here with
            // the rejected one.
            chosen = nullptr;
            space = Ref<DyColorSpace>(format_->defaultColorSpace());
        }
        if (chosen) {
            space = Ref<DyColorSpace>(chosen);
        } else if (!space) {
            space = Ref<DyColorSpace>(format_->defaultColorSpace());
            // A gamma of 0 means there was nothing to interpret, so only a level that was present
            // and led to no choice is logged.
            if (g > 0 && GFLogWarnings())
                GFLog("<WARNING> %@: Unexpected gamma level %f for buffer %@", staticClass()->name(), g / 10,
                      frame->description());
        }
    }
    colorSpace_ = space;

    // 3. The texture target: a texture's own, an OpenGL buffer's, or the rectangle target for frames
    // in GPU-shareable memory.
    if (auto* texture = ksCast<FyOpenGLTexture>(frame)) {
        target_ = texture->target();
        // A texture must name its target; there is no fallback as there is for OpenGL buffers.
        if (!target_) return false;
    } else if (auto* gl = ksCast<FyOpenGLBuffer>(frame)) {
        target_ = gl->attributes().target ? gl->attributes().target : kTextureRectangle;
    } else {
        // Target 0 marks a pixel buffer without a surface, for which the provider offers no
        // texture targets or formats.
        target_ = static_cast<FyPixelBuffer*>(frame)->surface() ? kTextureRectangle : 0;
    }
    return true;
}

std::string VXProvider_Framely::sourceRepresentationType() const {
    switch (buffer_->kind()) {
        case FyImageBufferKind::PixelBuffer: return "FyPixelBuffer";
        case FyImageBufferKind::OpenGLBuffer: return "FyOpenGLBuffer";
        case FyImageBufferKind::OpenGLTexture: return "FyOpenGLTexture";
    }
    GFThrowException(this, "sourceRepresentationType", KsInternalInconsistencyException, "Inconsistent state");
}

KsValue VXProvider_Framely::sourceRepresentation() const { return KsValue(Ref<KsObject>(buffer_.get())); }

// Evaluated from the format alone; the frame's pixels are not examined.
bool VXProvider_Framely::hasAlpha() const { return format_->pixelAlpha() != 1; }

std::vector<VXPixelFormat*> VXProvider_Framely::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    // Only the frame's own format is offered, since the pixel path hands out the data as it is and
    // does no format conversion.
    return {format_};
}

std::vector<uint32_t> VXProvider_Framely::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    // A target found by setUp is the only one offered. A pixel buffer without one returns an empty
    // list, which rules out textures.
    if (target_) return {target_};
    if (buffer_->kind() == FyImageBufferKind::PixelBuffer) return {};
    return {kTextureRectangle};
}

std::vector<VXPixelFormat*> VXProvider_Framely::supportedTextureBufferFormatsForManager(VXImageManager*) const {
    auto* pixels = ksCast<FyPixelBuffer>(buffer_.get());
    if (pixels && !pixels->surface()) return {};
    if (!format_->hasCompatibility(kVXPixelFormatCompatibility_OpenGL)) return {};
    return {format_};
}

// The request's transformation, bounds and colour space are ignored: the result covers the whole
// frame at its encoded size and carries the colour space chosen in setUp.
Ref<VXImageTextureBuffer> VXProvider_Framely::createTextureBufferForManager(VXImageManager* manager,
                                                                            VXPixelFormat* format, uint32_t target,
                                                                            const VXAffineTransform*, const DyRect&,
                                                                            DyColorSpace*, const KsDictionary*) {
    if (!manager || !format) return nullptr;
    VXZGLContext* context = manager->openGLContextForCurrentThread();
    if (!context) return nullptr;
    // A frame that already is a texture is used directly. Otherwise a cache on the thread's
    // context makes a texture from the frame, and without one the request returns null.
    Ref<FyOpenGLTexture> texture(ksCast<FyOpenGLTexture>(buffer_.get()));
    if (!texture) {
        Ref<FyOpenGLTextureCache> cache = FyOpenGLTextureCache::create(context->ZGLContext());
        texture = cache ? cache->createTextureFromImage(buffer_.get()) : nullptr;
        if (!texture) return nullptr;
    }
    const DySize size = buffer_->encodedSize();
    Ref<VXImageTextureBuffer> wrapped;
    try {
        wrapped = VXImageTextureBuffer_FyOpenGLTexture::makeWithFyOpenGLTexture(
            texture.get(), context, format, target ? target : texture->target(), uint64_t(uint32_t(size.width)),
            uint64_t(uint32_t(size.height)), texture->isFlipped(), colorSpace_.get());
    } catch (const KsException&) {
        // An exception from the wrapper is turned into null, so callers see a failed request and
        // the log line below covers both outcomes.
        wrapped = nullptr;
    }
    if (!wrapped)
        GFLog("%@: Failed creating VXImageTextureBuffer from FyOpenGLTexture \"%@\"", description(),
              texture->description());
    return wrapped;
}

Ref<VXImagePixelBuffer> VXProvider_Framely::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                        const VXAffineTransform*, const DyRect&,
                                                                        DyColorSpace*, const KsDictionary* options) {
    if (!format) return nullptr;
    // OpenGL frames: their backing pixel buffer, or their pixels read back.
    Ref<FyPixelBuffer> pixels(ksCast<FyPixelBuffer>(buffer_.get()));
    // The texture's backing is tried first, and the pixels are read back only when there is none.
    // Planar results are refused because the code below passes on a single base address and row
    // length.
    if (!pixels) {
        auto* texture = ksCast<FyOpenGLTexture>(buffer_.get());
        pixels = Ref<FyPixelBuffer>(ksCast<FyPixelBuffer>(FyOpenGLTextureCopyBacking(texture)));
        if (!pixels) pixels = FyPixelBufferCreateFromFyImageBufferRef(buffer_.get());
        if (!pixels || pixels->isPlanar()) return nullptr;
    }
    FyPixelBuffer* frame = pixels.get();
    // The whole frame, whatever the request names; rows run the other way from the frame's.
    const uint64_t width = frame->width(), height = frame->height();
    const bool flipped = !frame->isFlipped();
    // These pixels need inverting to be read as I8, so they go into a new buffer and the frame
    // stays unchanged. Only this branch needs a manager.
    if (frame->pixelFormatType() == kFyPixelFormat8IndexedGray_WhiteIsZero) {
        if (!manager) return nullptr;
        Ref<VXImagePixelBuffer> copy = manager->createPixelBufferWithFormat(format, width, height, options);
        if (!copy || !copy->beginUpdatePixels(flipped, colorSpace_.get())) return nullptr;
        // The copy is already open, so a failed lock must close it before returning.
        if (!frame->lockBaseAddress(0)) {
            copy->endUpdatePixels();
            return nullptr;
        }
        const auto* from = static_cast<const uint8_t*>(frame->baseAddress());
        auto* to = static_cast<uint8_t*>(copy->baseAddress());
        const uint64_t fromRow = frame->bytesPerRow(), toRow = copy->bytesPerRow();
        // The OR has its low four bits clear only if both addresses and both row lengths are
        // multiples of 16. Including the row lengths makes this hold for every row, not just the
        // first.
        const bool wide =
            (reinterpret_cast<uintptr_t>(from) | reinterpret_cast<uintptr_t>(to) | fromRow | toRow) % 16 == 0;
        for (uint64_t y = 0; y < height; ++y) {
            const uint8_t* s = from + y * fromRow;
            uint8_t* d = to + y * toRow;
            uint64_t x = 0;
            if (wide)
                for (; x + 16 <= width; x += 16) {
                    uint64_t words[2];
                    std::memcpy(words, s + x, 16);
                    words[0] = ~words[0];
                    words[1] = ~words[1];
                    std::memcpy(d + x, words, 16);
                }
            // Complements each byte, so 0x00 becomes 0xFF and 0x10 becomes 0xEF. Without the
            // alignment above, this loop handles the whole row. Padding after width is not
            // touched.
            for (; x < width; ++x) d[x] = uint8_t(~s[x]);
        }
        frame->unlockBaseAddress(0);
        copy->endUpdatePixels();
        return copy;
    }
    // The base address is read below while the lock is held, and the lock then stays for as long
    // as the wrapper uses the memory.
    if (!frame->lockBaseAddress(0)) return nullptr;
    // The wrapper points into the frame's memory, so it needs its own reference: the local one
    // ends with this method, and a read-back frame may have no other owner.
    frame->retain();
    Ref<VXImagePixelBuffer> wrapped;
    try {
        wrapped = VXImagePixelBuffer::makeWithFormatBaseAddress(format, frame->baseAddress(), &releaseLockedFrame,
                                                                frame, frame->bytesPerRow(), width, height, flipped,
                                                                colorSpace_.get(), nullptr);
    } catch (const KsException&) {
        wrapped = nullptr;
    }
    // No wrapper exists to run the callback later, so the lock and the extra reference are given
    // back here.
    if (!wrapped) releaseLockedFrame(nullptr, frame);
    return wrapped;
}

// Crops an image to the frame's clean rectangle, moves that to the origin and scales it to the
// display size. Display dimensions take precedence over the pixel aspect ratio, and the clean size
// itself is the last choice. A null image or buffer returns the image as it came.
Ref<VXImage> VXProviderFramelyCleanImage(Ref<VXImage> image, const FyImageBuffer* buffer) {
    if (!image || !buffer) return image;
    const DyRect clean = FyImageBufferHasCleanRect(buffer) ? FyImageBufferGetCleanRect(buffer) : DyRectMake(0, 0, 0, 0);
    const bool hasClean = clean.size.width > 0 && clean.size.height > 0;
    const DySize encoded = buffer->encodedSize();
    double dw = 0, dh = 0;
    std::optional<KsValue> dims = buffer->attachment(kFyImageBufferDisplayDimensionsKey);
    std::optional<KsValue> ratio = buffer->attachment(kFyImageBufferPixelAspectRatioKey);
    // Once a dimensions dictionary exists the aspect ratio is not consulted. A missing width or
    // height becomes 0 and turns scaling off.
    if (dims && dims->getIfDictionary()) {
        dw = dims->getIfDictionary()->findDouble(kFyImageBufferDisplayWidthKey).value_or(0);
        dh = dims->getIfDictionary()->findDouble(kFyImageBufferDisplayHeightKey).value_or(0);
    } else if (ratio && ratio->getIfDictionary()) {
        const DySize base = hasClean ? clean.size : encoded;
        const double hs =
            ratio->getIfDictionary()->findDouble(kFyImageBufferPixelAspectRatioHorizontalSpacingKey).value_or(0);
        const double vs =
            ratio->getIfDictionary()->findDouble(kFyImageBufferPixelAspectRatioVerticalSpacingKey).value_or(0);
        // Only the width is stretched. A clean size of 704 by 480 with spacing 10 to 11 gives 704
        // * 10 / 11 = 640 by 480. A vertical spacing of 0 yields 0, which disables scaling instead
        // of dividing by zero.
        dw = vs != 0 ? base.width * hs / vs : 0;
        dh = base.height;
    } else if (hasClean) {
        dw = clean.size.width;
        dh = clean.size.height;
    }
    // Zero, negative, NaN and infinite sizes all fail this test, so they never reach the scale
    // factors.
    const bool scale = dw > 0 && dh > 0 && std::isfinite(dw) && std::isfinite(dh);
    // With no clean rectangle the whole encoded frame is scaled. The encoded size is checked as it
    // becomes the divisor, and if either size is unusable the image is returned unchanged.
    if (!hasClean)
        return scale && encoded.width > 0 && encoded.height > 0
                   ? image->createScaledImage(dw / encoded.width, dh / encoded.height)
                   : image;
    Ref<VXImage> cropped = image->createCroppedImage(clean);
    if (!cropped) return nullptr;
    // Without a usable display size the clean area is only moved to the origin.
    if (!scale) return cropped->createTranslatedImage(-clean.origin.x, -clean.origin.y);
    const double sx = dw / clean.size.width, sy = dh / clean.size.height;
    // The offset is multiplied by the scale because it applies after scaling. With a clean x of 8,
    // width 704 and display width 640, sx is 10/11 and the offset about -7.27, so x 8 maps to 0
    // and x 712 to 640.
    const VXAffineTransform m{sx, 0, 0, sy, -clean.origin.x * sx, -clean.origin.y * sy};
    return cropped->createTransformedImage(&m);
}

Ref<VXImage> VXImageCreateWithFyImageBuffer(KsObject* buffer, const KsDictionary* options) {
    auto* frame = ksCast<FyImageBuffer>(buffer);
    // Returns null for anything that is not a frame, where setUp would raise.
    if (!frame) return nullptr;
    Ref<VXProvider_Framely> provider = VXProvider_Framely::makeWithFyImageBuffer(frame, options);
    if (!provider) return nullptr;
    Ref<VXImage> image = VXImage::makeWithProvider(provider.get(), options);
    const KsValue* clean = options ? options->find(kVXProviderFramelyUseCleanAperture) : nullptr;
    // The clean step can itself return null when cropping fails, and that null is passed on to the
    // caller.
    if (image && clean && clean->isNumeric() && clean->boolValue()) image = VXProviderFramelyCleanImage(image, frame);
    return image;
}

Ref<FyPixelBuffer> VXImageCreateFyPixelBuffer(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options) {
    // The target type is chosen by name; a result that is not an FyPixelBuffer comes back as null.
    KsValue made = VXImageCreateRepresentation(image, "FyPixelBuffer", manager, options);
    return Ref<FyPixelBuffer>(ksCast<FyPixelBuffer>(made.getIfObject()));
}

Ref<FyOpenGLBuffer> VXImageCreateFyOpenGLBuffer(const VXImage* image, VXImageManager* manager,
                                                const KsDictionary* options) {
    // Same path as for pixel buffers, with another type name and the same null result on a
    // mismatch.
    KsValue made = VXImageCreateRepresentation(image, "FyOpenGLBuffer", manager, options);
    return Ref<FyOpenGLBuffer>(ksCast<FyOpenGLBuffer>(made.getIfObject()));
}

// Member form of the free function, so both entry points give the same result.
Ref<FyPixelBuffer> VXImage::createFyPixelBufferForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateFyPixelBuffer(this, manager, options);
}

Ref<FyOpenGLBuffer> VXImage::createFyOpenGLBufferForManager(VXImageManager* manager,
                                                            const KsDictionary* options) const {
    return VXImageCreateFyOpenGLBuffer(this, manager, options);
}

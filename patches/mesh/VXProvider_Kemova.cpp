/*
 * Wraps an engine image so that the image pipeline can read it without copying pixels: a pixel
 * buffer points into the engine's bitmap, and a texture buffer names the engine's resident
 * texture. Size, domain, format and target are worked out once in makeWithTVXImage and never
 * change afterwards. Each buffer takes a lock in the engine and a heap record of the references
 * its unlock needs; the release callback undoes both. The class record at the top lets the
 * pipeline test a source value and make a provider from it.
 */
#include "patches/mesh/VXProvider_Kemova.h"

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "engine/renderer/TVXVRAMResource.h"
#include "graph/GFException.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsException.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXZGLContext.h"

namespace {

// The digest is written only on a match. It is built from the image pointer exactly as providerMD5
// builds it, so a source and the provider made from it give the same digest.
bool isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    auto* image = source.getIfObject<TVXImage>();
    if (image && sourceMD5) *sourceMD5 = VXMD5WithPointer(image);
    return image != nullptr;
}

// A source of another type answers null here, so the exception makeWithTVXImage raises for a null
// image is not reached by this path.
Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    auto* image = source.getIfObject<TVXImage>();
    return image ? VXProvider_Kemova::makeWithTVXImage(image, options) : nullptr;
}

const VXImageProviderClassRecord kKemovaRecord{&isCompatibleWithSource, &createProviderWithSource};

// What a pixel buffer over the engine's bitmap holds while it lives.
struct BitmapRecord {
    // The image is what gets unlocked at the end; the bitmap context is where the buffer's base
    // address comes from, so it has to outlive the buffer.
    Ref<TVXImage> image;
    Ref<DyContext> bitmap;
};

// The unlock comes before the delete, since the record may hold the last reference to the image.
void releaseBitmap(void*, void* info) {
    auto* record = static_cast<BitmapRecord*>(info);
    VXTVX_ImageUnlockBitmapData(record->image.get());
    delete record;
}

// What a texture buffer over the engine's resident texture holds while it lives.
struct ResidentRecord {
    // The unlock has to name the same engine context that took the lock, so the context is kept
    // along with the texture.
    Ref<TVXEngineContext> context;
    Ref<TVXTexture> texture;
};

void releaseResident(void*, void* info) {
    auto* record = static_cast<ResidentRecord*>(info);
    VXTVX_EngineContextUnlockResidentResource(record->context.get(), record->texture.get());
    delete record;
}

}  // namespace

// The function-local static defines the class on the first call and only once, even when threads
// race. The class record is attached before a caller can see the class.
KsClass* VXProvider_Kemova::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Kemova", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kKemovaRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Kemova)

VXProvider_Kemova::VXProvider_Kemova() = default;
VXProvider_Kemova::~VXProvider_Kemova() = default;

Ref<VXProvider_Kemova> VXProvider_Kemova::makeWithTVXImage(TVXImage* image, const KsDictionary* options) {
    if (!image)
        GFThrowException(staticClass(), "initWithTVXImage:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "image");
    Ref<VXProvider_Kemova> made = Ref<VXProvider_Kemova>::adopt(new VXProvider_Kemova());
    made->image_ = Ref<TVXImage>(image);
    // The sampler travels as the engine object itself, never as an address in a number.
    if (const KsValue* sampler = options ? options->find("sampler") : nullptr)
        made->sampler_ = Ref<TVXTextureSampler>(sampler->getIfObject<TVXTextureSampler>());
    // The sampler has to be set by now: with one, the engine infers the texture's size for that
    // use, and the domain and texture buffers follow that size instead of the image's own.
    const TVXVector2 size = made->sampler_ ? VXTVX_RendererContextInferTextureSizeForImage(image, made->sampler_.get())
                                           : VXTVX_ImageGetSize(image);
    made->size_ = DySize{size.x, size.y};
    made->domain_ = VXRegion::regionWithDyRect(DyRectMake(0, 0, size.x, size.y));
    // The engine keeps its bitmaps as premultiplied RGBA bytes.
    made->format_ = VXTVX_ImageHasAlpha(image) ? VXPixelFormat::pixelFormatRGBA8() : VXPixelFormat::pixelFormatRGBX8();
    made->target_ = made->sampler_ ? TVXRendererContextInferTextureTargetForTextureSampler(made->sampler_.get())
                                   : uint32_t(GL_TEXTURE_2D);
    return made;
}

// Identity, not content: two image objects with equal pixels give different digests.
VXMD5 VXProvider_Kemova::providerMD5() const { return VXMD5WithPointer(image_.get()); }

KsValue VXProvider_Kemova::sourceRepresentation() const { return KsValue(Ref<KsObject>(image_)); }

Ref<VXRegion> VXProvider_Kemova::domainOfDefinition() const { return domain_; }

DyColorSpace* VXProvider_Kemova::colorSpace() const { return VXGetIndexedColorSpace(7); }

bool VXProvider_Kemova::hasAlpha() const { return format_->pixelAlpha() != kVXPixelAlpha_None; }

// The list is empty only when bitmap, image data and URL are all missing. A listed format is
// therefore no promise that createPixelBufferForManager gets a bitmap.
std::vector<VXPixelFormat*> VXProvider_Kemova::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    Ref<DyContext> bitmap = TVXImageCopyBitmap(image_.get(), false);
    if (!bitmap && !VXTVX_ImageGetData(image_.get()) && !TVXImageGetURL(image_.get())) return {};
    return {format_};
}

std::vector<uint32_t> VXProvider_Kemova::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    return {target_};
}

std::vector<VXPixelFormat*> VXProvider_Kemova::supportedTextureBufferFormatsForManager(VXImageManager*) const {
    return {format_};
}

Ref<VXImagePixelBuffer> VXProvider_Kemova::createPixelBufferForManager(VXImageManager*, VXPixelFormat*,
                                                                       const VXAffineTransform*, const DyRect&,
                                                                       DyColorSpace*, const KsDictionary*) {
    Ref<DyContext> bitmap = TVXImageCopyBitmap(image_.get(), true);
    void* data = bitmap ? DyBitmapContextGetData(bitmap.get()) : nullptr;
    // Leaving here needs no clean-up, because neither the lock nor the record has been made yet.
    if (!data) return nullptr;
    const uint64_t width = DyBitmapContextGetWidth(bitmap.get()), height = DyBitmapContextGetHeight(bitmap.get());
    VXTVX_ImageLockBitmapData(image_.get());
    auto* record = new BitmapRecord{image_, bitmap};
    Ref<VXImagePixelBuffer> buffer;
    try {
        buffer = VXImagePixelBuffer::makeWithFormatBaseAddress(format_, data, &releaseBitmap, record,
                                                               DyBitmapContextGetBytesPerRow(bitmap.get()), width,
                                                               height, false, colorSpace(), nullptr);
    } catch (const KsException&) {
        // An exception becomes a null buffer, so both kinds of failure reach the single release
        // below, which drops the lock and the record.
        buffer = nullptr;
    }
    if (!buffer) releaseBitmap(nullptr, record);
    return buffer;
}

Ref<VXImageTextureBuffer> VXProvider_Kemova::createTextureBufferForManager(VXImageManager* manager, VXPixelFormat*,
                                                                           uint32_t, const VXAffineTransform*,
                                                                           const DyRect&, DyColorSpace*,
                                                                           const KsDictionary*) {
    // Resident textures belong to an engine context, which is reached through the OpenGL context
    // of the calling thread. Without a manager, a current context or an engine behind it, the
    // answer is null.
    VXZGLContext* context = manager ? manager->openGLContextForCurrentThread() : nullptr;
    auto* engine = context ? dynamic_cast<TVXEngineContext*>(context->VXKMV_Context()) : nullptr;
    if (!engine) return nullptr;
    TVXTexture* texture = VXTVX_EngineContextGetResidentImage(engine, image_.get(), sampler_.get());
    if (!texture) return nullptr;
    VXTVX_EngineContextLockResidentResource(engine, texture);
    auto* record = new ResidentRecord{Ref<TVXEngineContext>(engine), Ref<TVXTexture>(texture)};
    Ref<VXImageTextureBuffer> buffer;
    try {
        // The target is asked of the texture itself, not taken from target_, while the pixel size
        // is size_ with any fraction cut off.
        buffer = VXImageTextureBuffer::makeWithTextureName(uint32_t(VXTVX_VRAMResourceGetID(texture)), &releaseResident,
                                                           record, context, format_,
                                                           VXTVX_TextureGetTargetMode(texture), uint64_t(size_.width),
                                                           uint64_t(size_.height), 1, true, colorSpace(), nullptr);
    } catch (const KsException&) {
        buffer = nullptr;
    }
    if (!buffer) releaseResident(nullptr, record);
    return buffer;
}

// A transformed image answers null because the bare engine image would lose the transformation. A
// provider of another class, or none, also ends in null through the cast.
TVXImage* VXImageTVXImageRepresentation(const VXImage* image) {
    if (!image || image->transformation()) return nullptr;
    auto* provider = dynamic_cast<VXProvider_Kemova*>(image->provider());
    return provider ? provider->image() : nullptr;
}

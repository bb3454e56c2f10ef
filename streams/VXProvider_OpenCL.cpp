/*
 * Carries pixels both ways between images and streams over OpenCL 2-D images. On the way to an
 * image, the provider notes the stream's size, format and colour space when it is made, and on
 * each request gets a memory object from the stream's provider and serves the buffer behind it. On
 * the way to a stream, the exporter settles format and colour space, has the image manager produce
 * a pixel buffer, and wraps that in a memory object, a stream provider and a stream. The functions
 * at the end join both to VXImage.
 */
#include "streams/VXProvider_OpenCL.h"

#include <algorithm>

#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXMemObject.h"

namespace {

constexpr uint32_t kTextureRectangle = 34037;

// Accepts a stream of whatever kind; the narrower test for a 2-D image memory object is in
// makeWithStream, so a source that passes here can still give a null provider.
bool isCompatibleWithSource(const KsValue& source, VXMD5*) { return source.getIfObject<VXStream>() != nullptr; }

Ref<VXImageProvider> createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    auto* stream = source.getIfObject<VXStream>();
    return stream ? Ref<VXImageProvider>(VXProvider_OpenCL::makeWithStream(stream, options)) : nullptr;
}

const VXImageProviderClassRecord kProviderRecord{&isCompatibleWithSource, &createProviderWithSource};

Ref<VXImageExporter> makeExporter(VXImageManager* manager) {
    return manager ? Ref<VXImageExporter>(VXExporter_OpenCL::make(manager)) : nullptr;
}

const VXImageExporterClassRecord kExporterRecord{&makeExporter};

// The pointer holds no reference of its own, so it is good only while the stream keeps its source.
// Null for a null stream or another kind of source.
VXImage2DMemObject* imageMemObjectOf(VXStream* stream) {
    return stream ? stream->sourceRepresentation().getIfObject<VXImage2DMemObject>() : nullptr;
}

// Missing options, a missing key and a value of another type all give null, which the callers
// treat as no colour space asked for.
DyColorSpace* colorSpaceOption(const KsDictionary* options) {
    const KsValue* value = options ? options->find("representation.colorSpace") : nullptr;
    return value ? value->getIfObject<DyColorSpace>() : nullptr;
}

// Gives back the reference inColorSpace took on the shared buffer; `info` is that buffer.
void releaseSharedBuffer(void*, void* info) { static_cast<KsObject*>(info)->release(); }

// The same pixels seen in another colour space: a buffer over the memory of `pixels`, which it
// holds, so that the shared buffer itself keeps its own space.
Ref<VXImagePixelBuffer> inColorSpace(VXImagePixelBuffer* pixels, DyColorSpace* colorSpace) {
    // Colour spaces are compared by pointer, so an equal space held in another object still gets a
    // view. With no space asked for, the buffer is handed on as it is.
    if (!colorSpace || pixels->colorSpace() == colorSpace) return Ref<VXImagePixelBuffer>(pixels);
    // The view uses the memory of `pixels` without copying it, so this reference must last as long
    // as the view does. The release callback drops it at the end, and the failure path below drops
    // it by hand.
    pixels->retain();
    Ref<VXImagePixelBuffer> view = VXImagePixelBuffer::makeWithFormatBaseAddress(
        pixels->pixelFormat(), pixels->baseAddress(), &releaseSharedBuffer, pixels, pixels->bytesPerRow(),
        pixels->pixelsWide(), pixels->pixelsHigh(), pixels->isFlipped(), colorSpace, nullptr);
    if (!view) pixels->release();
    return view;
}

}  // namespace

// The static initialiser runs once, even with several threads calling, and attaches the record
// before it returns, so callers of this method get the class complete.
KsClass* VXProvider_OpenCL::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_OpenCL", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kProviderRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_OpenCL)

KsClass* VXExporter_OpenCL::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_OpenCL", VXImageExporter::staticClass(), nullptr);
        cls->setExtension(&kExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_OpenCL)

// --- provider --------------------------------------------------------------------------------

VXProvider_OpenCL::VXProvider_OpenCL() = default;
VXProvider_OpenCL::~VXProvider_OpenCL() = default;

// Copies size and format out of the stream, so the describing getters answer without asking it
// again; the buffers are looked up anew on each request. A null stream is refused through
// imageMemObjectOf, which is why later methods use stream_ unchecked.
Ref<VXProvider_OpenCL> VXProvider_OpenCL::makeWithStream(VXStream* stream, const KsDictionary* options) {
    VXImage2DMemObject* memory = imageMemObjectOf(stream);
    if (!memory) return nullptr;
    Ref<VXProvider_OpenCL> made = Ref<VXProvider_OpenCL>::adopt(new VXProvider_OpenCL());
    made->stream_ = stream;
    made->width_ = double(stream->pixelsWide());
    made->height_ = double(stream->pixelsHigh());
    made->format_ = stream->pixelFormat();
    // Pixels exported from an image are in the colour space of the buffer they were written to:
    // read back in any other, the round trip would change their colours.
    DyColorSpace* space = colorSpaceOption(options);
    // The option wins, then the space of the backing buffer. The indexed space is the last resort,
    // for a memory object without a backing or with one that names no space.
    if (!space && memory->backing()) space = memory->backing()->colorSpace();
    made->colorSpace_ = Ref<DyColorSpace>(space ? space : VXGetIndexedColorSpace(8));
    // The cast of a null backing is null too, so an object without a backing counts as not
    // texture-backed.
    made->textureBacking_ = dynamic_cast<VXImageTextureBuffer*>(memory->backing()) != nullptr;
    return made;
}

std::string VXProvider_OpenCL::sourceRepresentationType() const { return "VXStream"; }
KsValue VXProvider_OpenCL::sourceRepresentation() const { return KsValue(Ref<KsObject>(stream_)); }

// The domain starts at the origin with one unit per pixel: a stream of 640 by 480 pixels covers
// (0, 0, 640, 480).
Ref<VXRegion> VXProvider_OpenCL::domainOfDefinition() const {
    return VXRegion::regionWithDyRect(DyRectMake(0, 0, width_, height_));
}

bool VXProvider_OpenCL::hasAlpha() const { return format_ && format_->pixelAlpha() != 1; }

std::vector<VXPixelFormat*> VXProvider_OpenCL::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    if (textureBacking_ || !format_) return {};
    return {format_};
}

std::vector<uint32_t> VXProvider_OpenCL::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    return {kTextureRectangle};
}

std::vector<VXPixelFormat*> VXProvider_OpenCL::supportedTextureBufferFormatsForManager(VXImageManager*) const {
    if (!format_) return {};
    return {format_};
}

// The shared first step of both buffer methods: finds the stream manager that belongs to the image
// manager and has the stream's own provider make the memory object for it.
Ref<VXImage2DMemObject> VXProvider_OpenCL::memObjectForManager(VXImageManager* manager, VXPixelFormat* format,
                                                               const KsDictionary* options, bool forTexture) const {
    Ref<VXStreamManager> streams = VXStreamManager::copyManagerWithImageManager(manager);
    // Asked for on each call, because a stream drops its provider once its members change; there
    // is then no memory object to serve and the request gives null.
    VXStreamProvider* provider = stream_->provider();
    if (!streams || !provider) return nullptr;
    // The hints below go into a copy, since the options belong to the caller and may be null.
    KsDictionary copied = options ? *options : KsDictionary();
    if (forTexture) {
        // For a texture request this replaces a caching mode the caller may have set. The
        // attachment to OpenGL is requested only when the manager both uses attachments and shares
        // textures.
        copied.set("streamManager.hint.cachingMode", KsValue(int64_t(-1)));
        if (streams->_useOpenGLAttachments() && streams->_sharesTextures())
            copied.set("streamManager.attachToOpenGL", KsValue(true));
    }
    return provider->createImage2DMemObjectForManager(streams.get(), format, &copied);
}

// The transformation and the colour space asked for are not used here: the result is in the
// provider's own space. The bounds matter only when a texture is read back; a pixel buffer comes
// whole.
Ref<VXImagePixelBuffer> VXProvider_OpenCL::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                       const VXAffineTransform*, const DyRect& bounds,
                                                                       DyColorSpace*, const KsDictionary* options) {
    if (!manager) return nullptr;
    Ref<VXImage2DMemObject> memory = memObjectForManager(manager, format, options, false);
    Ref<VXImageBuffer> buffer = memory ? memory->imageBuffer() : nullptr;
    if (auto* pixels = dynamic_cast<VXImagePixelBuffer*>(buffer.get())) return inColorSpace(pixels, colorSpace_.get());
    if (auto* texture = dynamic_cast<VXImageTextureBuffer*>(buffer.get()))
        return manager->createPixelBufferFromTextureBuffer(texture, bounds, options);
    return nullptr;
}

// A backing texture is returned as it is, so target and bounds count only when pixels have to be
// uploaded.
Ref<VXImageTextureBuffer> VXProvider_OpenCL::createTextureBufferForManager(VXImageManager* manager,
                                                                           VXPixelFormat* format, uint32_t target,
                                                                           const VXAffineTransform*,
                                                                           const DyRect& bounds, DyColorSpace*,
                                                                           const KsDictionary* options) {
    if (!manager) return nullptr;
    Ref<VXImage2DMemObject> memory = memObjectForManager(manager, format, options, true);
    Ref<VXImageBuffer> buffer = memory ? memory->imageBuffer() : nullptr;
    if (auto* texture = dynamic_cast<VXImageTextureBuffer*>(buffer.get())) return Ref<VXImageTextureBuffer>(texture);
    auto* pixels = dynamic_cast<VXImagePixelBuffer*>(buffer.get());
    if (!pixels) return nullptr;
    // Uploads from the view rather than the shared buffer, so the texture is made from pixels
    // labelled with the same colour space that createPixelBufferForManager gives.
    Ref<VXImagePixelBuffer> seen = inColorSpace(pixels, colorSpace_.get());
    return seen ? manager->createTextureBufferFromPixelBuffer(seen.get(), target, bounds, options) : nullptr;
}

// --- exporter --------------------------------------------------------------------------------

VXExporter_OpenCL::VXExporter_OpenCL(VXImageManager* manager) : VXImageExporter(manager) {}
VXExporter_OpenCL::~VXExporter_OpenCL() = default;

Ref<VXExporter_OpenCL> VXExporter_OpenCL::make(VXImageManager* manager) {
    return Ref<VXExporter_OpenCL>::adopt(new VXExporter_OpenCL(manager));
}

std::vector<std::string> VXExporter_OpenCL::supportedRepresentationTypes() const { return {"VXStream"}; }

// Settles the format, then the colour space, then tries to reuse the provider's stream, and only
// after that produces pixels. The type argument is not looked at, as there is just one type. Each
// failure gives an empty value.
KsValue VXExporter_OpenCL::createRepresentationOfType(const std::string&, VXImageProvider* provider,
                                                      const VXAffineTransform* transformation, const DyRect& bounds,
                                                      DyColorSpace* colorSpace, const KsDictionary* options) {
    Ref<VXStreamManager> streams = VXStreamManager::copyManagerWithImageManager(imageManager());
    if (!streams || !provider) return KsValue();
    KsDictionary copied = options ? *options : KsDictionary();
    Ref<DyColorSpace> space(colorSpace);
    VXPixelFormat* format = nullptr;
    if (const KsValue* asked = copied.find("representation.pixelFormat")) {
        // A value that is not a pixel format leaves `format` null, and the export then fails
        // instead of falling back to the best format.
        format = asked->getIfObject<VXPixelFormat>();
        // The option is used up here; left in the copy, it would travel on to the pixel buffer and
        // memory object calls below.
        copied.remove("representation.pixelFormat");
    } else {
        // The search receives the address of the space, so it can settle the space along with the
        // format. If it is still null afterwards, the provider's space is taken.
        format = bestPixelFormatWithCompatibility(kVXPixelFormatCompatibility_OpenCL_Read, provider, &space);
    }
    if (!format) return KsValue();
    if (!space) space = Ref<DyColorSpace>(provider->colorSpace());
    const bool untransformed = !transformation || transformation->isIdentity();
    Ref<VXRegion> domain = provider->domainOfDefinition();
    const DyRect whole =
        domain && !domain->isEmpty() && !domain->isInfinite() ? domain->bounds() : DyRectMake(0, 0, 0, 0);
    // Bounds without a positive width and height mean the whole image. With a domain of (0, 0,
    // 640, 480), the same rectangle or a width of 0 counts as whole, while (0, 0, 320, 480) does
    // not and takes the pixel path.
    const bool wholeBounds = (bounds.size.width <= 0 || bounds.size.height <= 0) ||
                             (bounds.origin.x == whole.origin.x && bounds.origin.y == whole.origin.y &&
                              bounds.size.width == whole.size.width && bounds.size.height == whole.size.height);
    // All four conditions must hold, because the provider's stream is handed out as it stands,
    // with no step left to crop, move or convert it. Space and format are compared by pointer.
    const bool unchanged = untransformed && wholeBounds && space.get() == provider->colorSpace() &&
                           format == provider->nativePixelFormat();
    if (unchanged && provider->sourceRepresentationType() == "VXStream")
        if (auto* own = provider->sourceRepresentation().getIfObject<VXStream>()) return KsValue(Ref<KsObject>(own));
    // The provider's pixels in that format, through the manager's planning and conversions.
    Ref<VXImagePixelBuffer> pixels =
        imageManager()->createPixelBufferFromProvider(provider, format, transformation, bounds, space.get(), &copied);
    // A buffer in another format is refused, so kernels do not get pixels laid out differently
    // from the format settled above.
    if (!pixels || pixels->pixelFormat() != format) return KsValue();
    Ref<VXImage2DMemObject> memory =
        VXImage2DMemObject::makeWithImageBuffer(streams->openCLContext(), pixels.get(), &copied);
    if (!memory) return KsValue();
    Ref<VXStreamProvider_VXMemObject> wrapped = VXStreamProvider_VXMemObject::makeWithMemObject(memory.get(), nullptr);
    return KsValue(Ref<KsObject>(VXStream::makeWithProvider(wrapped.get(), nullptr)));
}

// --- image entry points ----------------------------------------------------------------------

Ref<VXImage> VXImageWithVXStream(VXStream* stream, const KsDictionary* options) {
    Ref<VXProvider_OpenCL> provider = VXProvider_OpenCL::makeWithStream(stream, options);
    return provider ? VXImage::makeWithProvider(provider.get(), options) : nullptr;
}

// A stream has no place for a transformation, so an image with one other than the identity gets
// null here; VXImageCreateVXStreamForManager applies it to the pixels instead. A null
// transformation counts as the identity.
Ref<VXStream> VXImageVXStreamRepresentation(const VXImage* image) {
    VXImageProvider* provider = image ? image->provider() : nullptr;
    if (!provider || provider->sourceRepresentationType() != "VXStream") return nullptr;
    if (image->transformation() && !image->transformation()->isIdentity()) return nullptr;
    return Ref<VXStream>(provider->sourceRepresentation().getIfObject<VXStream>());
}

Ref<VXStream> VXImageCreateVXStreamForManager(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options) {
    if (!image || !manager || !image->provider()) return nullptr;
    Ref<VXExporter_OpenCL> exporter = VXExporter_OpenCL::make(manager);
    Ref<VXRegion> domain = image->domainOfDefinition();
    // An empty or infinite domain becomes a zero rectangle, which the exporter reads as the whole
    // image.
    const DyRect bounds =
        domain && !domain->isEmpty() && !domain->isInfinite() ? domain->bounds() : DyRectMake(0, 0, 0, 0);
    // A colour space the options ask for is the one the stream's pixels are in; else the image's own.
    KsValue made = exporter->createRepresentationOfType("VXStream", image->provider(), image->transformation(), bounds,
                                                        colorSpaceOption(options), options);
    // A failed export is an empty value, which gives a null stream here.
    return Ref<VXStream>(made.getIfObject<VXStream>());
}

Ref<VXStream> VXImage::createVXStreamForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateVXStreamForManager(this, manager, options);
}

/*
 * Draws a layer tree into images by two routes: into a pixel buffer through a bitmap context, and
 * into an OpenGL texture through a layer renderer. The provider keeps a reference to the caller's
 * layer and takes its domain from the layer's bounds at creation; where a transform or a parent
 * has to be set, a copy of the tree is changed instead. Both routes allocate a buffer, open it,
 * clear it, draw and close it, and a return after a successful opening closes it first. The
 * functions at the end go from a layer to an image and back.
 */
#include "image/VXProvider_Layerix.h"

#include "graph/VXColor.h"
#include "graph/VXMD5.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ly/LyRenderer.h"
#include "platform/Ly/LyTransaction.h"
#include "render/VXZGLContext.h"

namespace {

const VXImageProviderClassRecord kLayerixRecord{&VXProvider_Layerix::isCompatibleWithSource,
                                                &VXProvider_Layerix::createProviderWithSource};

// A copy of the whole tree, so that the source tree is never touched.
Ref<LyLayer> copyTree(const LyLayer* layer) {
    // Made from the layer's own class, so that a subclass keeps its behaviour in the copy.
    // Sublayers are copied recursively and added in their original order, which keeps their
    // stacking.
    Ref<LyLayer> copy = layer->makeLayerOfSameClass();
    copy->initWithLayer(*layer);
    for (const Ref<LyLayer>& s : layer->sublayers()) copy->addSublayer(copyTree(s.get()).get());
    return copy;
}

// Places a flat transformation in the layer's larger matrix: the translation goes to m41 and m42,
// and the elements not named keep their default values.
LyTransform layerTransformOf(const VXAffineTransform& t) {
    LyTransform m;
    m.m11 = t.m11;
    m.m12 = t.m12;
    m.m21 = t.m21;
    m.m22 = t.m22;
    m.m41 = t.tX;
    m.m42 = t.tY;
    return m;
}

}  // namespace

KsClass* VXProvider_Layerix::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Layerix", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kLayerixRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Layerix)

VXProvider_Layerix::~VXProvider_Layerix() = default;

bool VXProvider_Layerix::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    LyLayer* layer = source.getIfObject<LyLayer>();
    if (!layer) return false;
    // The digest stands for the identity of the layer, not its content: two layers that look alike
    // differ, and a layer that is changed keeps its digest.
    if (sourceMD5) *sourceMD5 = VXMD5WithPointer(layer);
    return true;
}

Ref<VXImageProvider> VXProvider_Layerix::createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    // A source that is not a layer arrives as null and makes the factory throw, so test it with
    // isCompatibleWithSource first.
    return makeWithLyLayer(source.getIfObject<LyLayer>(), options);
}

Ref<VXProvider_Layerix> VXProvider_Layerix::makeWithLyLayer(LyLayer* layer, const KsDictionary*) {
    if (!layer) throw KsException(KsGenericException, "Argument \"layer\" cannot be null");
    Ref<VXProvider_Layerix> p = Ref<VXProvider_Layerix>::adopt(new VXProvider_Layerix());
    // The layer is shared, not copied, so later changes to its content show in later drawings. The
    // domain below is a snapshot and does not follow a change of bounds.
    p->layer_ = Ref<LyLayer>(layer);
    p->domain_ = VXRegion::regionWithDyRect(layer->bounds());
    p->pixelFormats_ = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_DyImage);
    return p;
}

KsValue VXProvider_Layerix::sourceRepresentation() const { return KsValue(layer_); }
Ref<VXRegion> VXProvider_Layerix::domainOfDefinition() const { return domain_; }
DyColorSpace* VXProvider_Layerix::colorSpace() const { return VXGetIndexedColorSpace(8); }
VXPixelFormat* VXProvider_Layerix::nativePixelFormat() const { return VXPixelFormat::pixelFormatRGBAf(); }

std::vector<VXPixelFormat*> VXProvider_Layerix::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    return pixelFormats_;
}

Ref<LyLayer> VXProvider_Layerix::workingLayer(const VXAffineTransform* transformation) const {
    // Without a transformation this is the source layer itself, so callers must not modify the
    // result. With one it is a separate copy, whose root transform is replaced, not combined.
    if (!transformation) return layer_;
    Ref<LyLayer> copy = copyTree(layer_.get());
    copy->setTransform(layerTransformOf(*transformation));
    return copy;
}

Ref<VXImagePixelBuffer> VXProvider_Layerix::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                        const VXAffineTransform* transformation,
                                                                        const DyRect& bounds, DyColorSpace* colorSpace,
                                                                        const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    // The comparison turns negative and NaN sides into 0, and fractions are dropped: 64.9 gives 64
    // pixels, and 0.5 gives 0, which makes the request fail.
    uint64_t width = bounds.size.width > 0 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height > 0 ? uint64_t(bounds.size.height) : 0;
    if (width == 0 || height == 0) return nullptr;
    Ref<VXImagePixelBuffer> buffer = manager->createPixelBufferWithFormat(format, width, height, options);
    if (!buffer) return nullptr;
    if (!buffer->beginUpdatePixels(false, colorSpace)) return nullptr;
    Ref<DyContext> context = DyBitmapContextCreate(
        buffer->baseAddress(), size_t(width), size_t(height), size_t(format->DyBitsPerComponent()),
        size_t(buffer->bytesPerRow()), colorSpace ? colorSpace : this->colorSpace(), format->DyBitmapInfo());
    if (!context) {
        buffer->endUpdatePixels();
        return nullptr;
    }
    // A pooled buffer holds what it held before, and the request's rectangle need not start at the
    // layer's origin.
    buffer->clearBuffer();
    // Moves the corner of the request to the buffer's corner. With bounds starting at x = 10 and a
    // transformation with tX = 30, the layer's x = 0 is drawn at pixel 20.
    DyContextTranslateCTM(context.get(), -bounds.origin.x, -bounds.origin.y);
    // The root's own transform is not drawn by renderInContext, so the transformation goes to the
    // context too.
    if (transformation)
        DyContextConcatCTM(context.get(),
                           DyAffineTransformMake(transformation->m11, transformation->m12, transformation->m21,
                                                 transformation->m22, transformation->tX, transformation->tY));
    workingLayer(transformation)->renderInContext(context.get());
    // Released before the update ends, as the context draws into the buffer's memory.
    context = nullptr;
    buffer->endUpdatePixels();
    return buffer;
}

Ref<VXImageTextureBuffer> VXProvider_Layerix::createTextureBufferForManager(
    VXImageManager* manager, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    // The texture route needs an OpenGL context for the calling thread; without one it gives up
    // before allocating.
    VXZGLContext* context = manager->openGLContextForCurrentThread();
    if (!context) return nullptr;
    const uint64_t width = bounds.size.width > 0 ? uint64_t(bounds.size.width) : 0;
    const uint64_t height = bounds.size.height > 0 ? uint64_t(bounds.size.height) : 0;
    if (width == 0 || height == 0) return nullptr;
    Ref<VXImageTextureBuffer> buffer =
        manager->createTextureBufferWithFormat(format, target ? target : GL_TEXTURE_RECTANGLE, width, height, options);
    if (!buffer) return nullptr;
    // The renderer draws y up, which is the texture's own row order: the texture is not flipped.
    VXZGLContext* drawing =
        buffer->beginRenderTexture(false, colorSpace ? colorSpace : this->colorSpace(), context->virtualScreen());
    // Opening failed, so there is nothing to close here, unlike in the next check.
    if (!drawing) return nullptr;
    ZGLContextObj zgl = drawing->ZGLContext();
    if (!zgl) {
        buffer->endRenderTexture();
        return nullptr;
    }

    // The working tree hangs in a container whose space is the layer's own (transformed) space, so
    // that the renderer's bounds are the request's rectangle: the layer sits with its bounds origin
    // at the container's, and the transformation moves it about that point.
    Ref<LyLayer> layer = copyTree(layer_.get());
    Ref<LyLayer> container = LyLayer::layer();
    LyTransaction::begin();
    // Implicit animations are turned off for the setup, so that the frame rendered below shows the
    // final values and not the start of a move towards them.
    LyTransaction::setDisableActions(true);
    const DyRect own = layer->bounds();
    container->setAnchorPoint(DyPoint{0, 0});
    container->setBounds(DyRectMake(0, 0, 0, 0));
    // With the anchor at the corner, position and transform both refer to the bounds origin o.
    // Placing that at o puts a layer point p at o + (p − o) = p in the container, so both share
    // coordinates.
    layer->setAnchorPoint(DyPoint{0, 0});
    layer->setPosition(own.origin);
    if (transformation) {
        // T(p) = M (p − o) + (M o + t): the transform about the bounds origin o.
        LyTransform m = layerTransformOf(*transformation);
        // For example, with o.x = 10, a scale of 2 and tX = 5, m41 becomes 5 + 20 − 10 = 15. The
        // layer's x = 12 then lands at 10 + 2 · (12 − 10) + 15 = 29, the same as 2 · 12 + 5.
        m.m41 += transformation->m11 * own.origin.x + transformation->m21 * own.origin.y - own.origin.x;
        m.m42 += transformation->m12 * own.origin.x + transformation->m22 * own.origin.y - own.origin.y;
        layer->setTransform(m);
    } else {
        // The copy brings the source's root transform with it; clearing it matches the bitmap
        // route, where that transform is not drawn either.
        layer->setTransform(LyTransform());
    }
    // It is the copy that gains a parent, so the source keeps its place in its own tree.
    container->addSublayer(layer.get());
    LyTransaction::commit();

    // The lock is held from the clear to the end of the frame, so that another thread using this
    // context cannot change its state in between.
    ZGLLockContext(zgl);
    // Pooled textures keep what they held.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    Ref<LyRenderer> renderer = LyRenderer::rendererWithZGLContext(zgl);
    renderer->setLayer(container.get());
    // Uses the whole-pixel size, so that one layer unit stays one pixel: a request 100.6 wide
    // shows 100 units across 100 pixels.
    renderer->setBounds(DyRectMake(bounds.origin.x, bounds.origin.y, double(width), double(height)));
    // Rendering must sit between the beginning and end of a frame. The current host time makes
    // running animations appear as they stand now.
    renderer->beginFrameAtTime(KsClock::hostTime());
    renderer->render();
    renderer->endFrame();
    ZGLUnlockContext(zgl);
    buffer->endRenderTexture();
    return buffer;
}

Ref<VXImageProvider> VXProvider_Layerix::createOptimizedProviderWithTransformation(
    const VXAffineTransform* transformation, const DyRect&) const {
    // The crop is left to the image, which keeps its own domain.
    return makeWithLyLayer(workingLayer(transformation).get(), nullptr);
}

Ref<VXImage> VXImageCreateWithLyLayer(LyLayer* layer, const KsDictionary* options) {
    // Answers null for a null layer before the factory is reached, as that would throw.
    if (!layer) return nullptr;
    Ref<VXImageProvider> provider = VXProvider_Layerix::createProviderWithSource(KsValue(Ref<LyLayer>(layer)), options);
    if (!provider) return nullptr;
    return VXImage::makeWithProvider(provider.get(), options);
}

Ref<LyLayer> VXImageGetLyLayerRepresentation(const VXImage* image) {
    if (!image) return nullptr;
    // An image from another kind of provider has no layer to give back, so the result is null.
    auto* p = ksCast<VXProvider_Layerix>(image->provider());
    if (!p || p->sourceRepresentationType() != "LyLayer") return nullptr;
    // For an image without a transformation this is the live source layer, and changing it changes
    // the source; otherwise it is a new transformed copy. A crop of the image is not applied.
    return p->workingLayer(image->transformation());
}

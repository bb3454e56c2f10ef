/*
 * Turns a plug-in's output object into pixels when a consumer asks, in host memory or as an OpenGL
 * texture. make reads the bounds and the colour space once and keeps both, so the domain, colour
 * space and alpha queries do not go back to the object. A consumer first asks for supported
 * formats, then calls a create method, which has the object draw or hand over a texture. A texture
 * handed over carries a record that keeps the object alive until it can take the texture back.
 */
#include "plugin/VXPlugInOutputImage.h"

#include <GL/glu.h>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "plugin/VXPlugIn.h"
#include "plugin/detail/VXPlugInTextureReturn.h"
#include "render/VXZGLContext.h"

namespace {

// Registered by address in staticClass, so it needs static storage.
const VXImageProviderClassRecord kRecord{&VXPlugOutputImage::isCompatibleWithSource,
                                         &VXPlugOutputImage::createProviderWithSource};

// Keeps the order of the names. One unknown name raises before the caller's cache is assigned, so
// the next request asks the object again.
std::vector<VXPixelFormat*> formatsFromNames(const VXPlugOutputImage* provider, const std::vector<std::string>& names,
                                             const char* selector) {
    std::vector<VXPixelFormat*> formats;
    for (const std::string& name : names) {
        VXPixelFormat* format = VXPlugInPixelFormatFromName(name);
        if (!format) GFThrowException(provider, selector, KsGenericException, "Inconsistent state");
        formats.push_back(format);
    }
    return formats;
}

// glGetError reports one flag per call, hence the loop. Errors left by plug-in code would
// otherwise show up in the checks of later drawing.
void discardGLErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Drops the fraction, so 12.9 gives 12 and 0.5 gives 0. Zero, negative and NaN sizes give 0 as
// well, which keeps the cast to unsigned defined for them.
uint64_t pixels(double size) { return size > 0 ? uint64_t(size) : 0; }

}  // namespace

KsClass* VXPlugOutputImage::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXPlugOutputImage", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXPlugOutputImage)

VXPlugOutputImage::VXPlugOutputImage() = default;
VXPlugOutputImage::~VXPlugOutputImage() = default;

bool VXPlugOutputImage::isCompatibleWithSource(const KsValue& source, VXMD5*) {
    // The cast of a null pointer is null, so a value that holds no object answers false.
    return dynamic_cast<VXPlugInOutputImageProvider*>(source.getIfObject()) != nullptr;
}

Ref<VXImageProvider> VXPlugOutputImage::createProviderWithSource(const KsValue& source, const KsDictionary*) {
    return make(source.getIfObject());
}

Ref<VXPlugOutputImage> VXPlugOutputImage::make(KsObject* source) {
    auto* provider = dynamic_cast<VXPlugInOutputImageProvider*>(source);
    if (!provider) return nullptr;
    DyRect bounds = provider->imageBounds();
    // Written as a negated comparison so that a NaN width or height is refused too.
    if (DyRectIsEmpty(bounds) || !(bounds.size.width > 0) || !(bounds.size.height > 0)) return nullptr;
    DyColorSpace* colorSpace = provider->imageColorSpace();
    if (!colorSpace) return nullptr;
    auto made = Ref<VXPlugOutputImage>::adopt(new VXPlugOutputImage());
    // object_ owns the reference, while provider_ is a plain pointer into the same object and
    // stays valid only as long as object_ holds it.
    made->object_ = Ref<KsObject>(source);
    made->provider_ = provider;
    made->region_ = VXRegion::regionWithDyRect(bounds);
    made->colorSpace_ = Ref<DyColorSpace>(colorSpace);
    return made;
}

Ref<VXRegion> VXPlugOutputImage::domainOfDefinition() const { return region_; }
DyColorSpace* VXPlugOutputImage::colorSpace() const { return colorSpace_.get(); }
// Alpha is judged by the colour model alone, not by the formats the object lists.
bool VXPlugOutputImage::hasAlpha() const { return colorSpace_->model() != DyColorSpaceModel::Monochrome; }

std::vector<VXPixelFormat*> VXPlugOutputImage::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    // The lock is held while the object is asked, and it is not recursive: the object must not
    // come back to the format queries from inside this call.
    std::lock_guard<std::mutex> hold(formatsLock_);
    if (!bufferFormats_)
        bufferFormats_ =
            formatsFromNames(this, provider_->supportedBufferPixelFormats(), "supportedPixelBufferFormatsForManager:");
    return *bufferFormats_;
}

Ref<VXImagePixelBuffer> VXPlugOutputImage::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                       const VXAffineTransform*, const DyRect& bounds,
                                                                       DyColorSpace* colorSpace,
                                                                       const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    Ref<VXImagePixelBuffer> buffer =
        manager->createPixelBufferWithFormat(format, pixels(bounds.size.width), pixels(bounds.size.height), options);
    if (!buffer) return nullptr;
    // Without a requested colour space the pixels are made in the object's own.
    if (!buffer->beginUpdatePixels(false, colorSpace ? colorSpace : colorSpace_.get())) return nullptr;
    bool drawn = provider_->renderToBuffer(buffer->baseAddress(), buffer->bytesPerRow(),
                                           VXPlugInNameFromPixelFormat(format), bounds);
    if (!drawn) {
        // The update stays open on a buffer nobody will read: it goes back unused.
        buffer->endUpdateBuffer(false);
        return nullptr;
    }
    buffer->endUpdatePixels();
    return buffer;
}

std::vector<uint32_t> VXPlugOutputImage::supportedTextureBufferTargetsForManager(VXImageManager*) const {
    static const std::vector<uint32_t>* targets = [] {
        GFNodeManager::lock();
        // Allocated once and not deleted, so the list can still be read while static objects are
        // being destroyed.
        auto* made = new std::vector<uint32_t>{GL_TEXTURE_RECTANGLE};
        GFNodeManager::unlock();
        return made;
    }();
    return *targets;
}

bool VXPlugOutputImage::handsOverTextures() const {
    std::lock_guard<std::mutex> hold(formatsLock_);
    if (!textureFormats_) {
        std::vector<std::string> names = provider_->supportedRenderedTexturePixelFormats();
        // The typed empty optional fills the outer one, which records that the object was asked.
        // Assigning nullopt would clear the outer one, and the object would be asked on each call.
        if (names.empty())
            textureFormats_ = std::optional<std::vector<VXPixelFormat*>>();
        else
            textureFormats_ = formatsFromNames(this, names, "supportedTextureBufferFormatsForManager:");
    }
    return textureFormats_->has_value();
}

std::vector<VXPixelFormat*> VXPlugOutputImage::supportedTextureBufferFormatsForManager(VXImageManager* manager) const {
    // Both dereferences hold because handsOverTextures has just set the outer optional and found
    // the inner one filled.
    if (handsOverTextures()) return **textureFormats_;
    VXZGLContext* context = nullptr;
    try {
        context = manager ? manager->openGLContextForCurrentThread() : nullptr;
    } catch (const KsException&) {
        // A manager that raises counts as having no context, and the answer is an empty list
        // rather than an exception.
        context = nullptr;
    }
    if (!context || !context->ZGLContext()) return {};
    ZGLContextObj platform = context->ZGLContext();
    ZGLLockContext(platform);
    // In render mode the answer depends on the context, so it is asked afresh on each query and
    // not remembered.
    bool can = provider_->canRenderWithZGLContext(platform);
    discardGLErrors();
    ZGLUnlockContext(platform);
    if (!can) return {};
    return VXImageTextureBuffer::supportedRenderFormatsForContext(context);
}

Ref<VXImageTextureBuffer> VXPlugOutputImage::createTextureBufferForManager(
    VXImageManager* manager, VXPixelFormat* format, uint32_t target, const VXAffineTransform*, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!manager || !format) return nullptr;
    VXZGLContext* context = nullptr;
    try {
        context = manager->openGLContextForCurrentThread();
    } catch (const KsException&) {
        context = nullptr;
    }
    if (!context || !context->ZGLContext()) return nullptr;
    DyColorSpace* space = colorSpace ? colorSpace : colorSpace_.get();
    uint64_t width = pixels(bounds.size.width), height = pixels(bounds.size.height);
    // Tested after truncation: bounds 0.5 wide come to 0 pixels and are refused before the object
    // is called.
    if (!width || !height) return nullptr;

    if (handsOverTextures()) {
        ZGLContextObj platform = context->ZGLContext();
        ZGLLockContext(platform);
        bool flipped = false;
        uint32_t name = provider_->copyRenderedTextureForZGLContext(platform, VXPlugInNameFromPixelFormat(format),
                                                                    bounds, &flipped);
        Ref<VXImageTextureBuffer> texture;
        if (name) {
            // Submits the object's queued drawing, so that the texture's contents can be used from
            // another context sharing it.
            glFlush();
            // Copied into locals so that the closure does not capture this: the texture may
            // outlive this provider.
            Ref<KsObject> keep = object_;
            VXPlugInOutputImageProvider* provider = provider_;
            // The object stays alive until it has its texture back.
            auto* record = new detail::VXPlugInTextureReturn{
                [keep, provider, name](ZGLContextObj shared) { provider->releaseRenderedTexture(name, shared); },
                Ref<VXZGLContext>(context)};
            try {
                texture = VXImageTextureBuffer::makeWithTextureName(name, detail::VXPlugInTextureBufferReleased, record,
                                                                    context, format, target, width, height, 0, flipped,
                                                                    space, options);
            } catch (const KsException&) {
                texture = nullptr;
            }
            // On success the name and the record belong to the texture and its release callback.
            // Without a texture, nobody else would return the one or delete the other.
            if (!texture) {
                provider_->releaseRenderedTexture(name, platform);
                delete record;
            }
        }
        // Errors are only dropped here, whereas in render mode an error refuses the result.
        discardGLErrors();
        ZGLUnlockContext(platform);
        return texture;
    }

    // Render mode: always a rectangle texture, whatever the target asked for.
    Ref<VXImageTextureBuffer> texture =
        manager->createTextureBufferWithFormat(format, GL_TEXTURE_RECTANGLE, width, height, options);
    if (!texture) return nullptr;
    VXZGLContext* render = texture->beginRenderTexture(false, space, context->virtualScreen());
    if (!render || !render->ZGLContext()) return nullptr;
    // Drawing uses the context that beginRenderTexture gave, which need not be the one found
    // above.
    ZGLContextObj platform = render->ZGLContext();
    ZGLLockContext(platform);
    bool drawn = provider_->renderWithZGLContext(platform, bounds);
    GLenum error = glGetError();
    // An OpenGL error overrules the object's own answer: the texture is refused even if it
    // reported success.
    if (error != GL_NO_ERROR) {
        GFLog("OpenGL error 0x%04X (%s) in function \"%s\"", unsigned(error),
              reinterpret_cast<const char*>(gluErrorString(error)),
              "-[VXPlugOutputImage createTextureBufferForManager:withFormat:target:transformation:bounds:colorSpace:"
              "options:]");
        drawn = false;
    }
    ZGLUnlockContext(platform);
    // Ends the rendering before the result is judged, so a refused texture is closed like a good
    // one.
    texture->endRenderTexture();
    return drawn ? texture : nullptr;
}

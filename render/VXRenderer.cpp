/*
 * Drives a root patch from outside: a factory checks its arguments, finds or makes an OpenGL
 * context, and start() begins rendering the patch on it; the host then renders at times it picks
 * and exchanges values through the patch's published ports. Renderers made on the same platform
 * context, pixel format, colour space and options share one VXOpenGLContext, counted in that
 * context's user info under the node manager's lock. Off-screen renderers own a framebuffer with a
 * colour texture and a depth buffer. The destructor stops the patch first, then frees the OpenGL
 * objects, and then gives back the shared context.
 */
#include "render/VXRenderer.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/Fm/FmBase.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXOpenGLContext.h"
#include "render/VXProcessor.h"
#include "render/VXRootPorts.h"
#include "render/VXZGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

KS_DEFINE_CLASS(VXRenderer, KsObject, nullptr)

namespace {

// Entry in a shared context's userInfo() that holds how many renderers claim it. An absent entry
// counts as zero.
const char* const kRenderersKey = ".VXRenderers";

// The internal format the off-screen colour texture is allocated with. An 8-bit RGBA surface whose
// pixels travel as B, G, R, A bytes is asked for unsized: the driver then stores the texels in that
// order, so reading the frame back in the surface's own layout is a plain copy instead of a swap of
// red and blue on every pixel. The precision stays 8 bits a channel.
GLint colorTextureInternalFormat(VXPixelFormat* format) {
    // For example, GL_RGBA8 with GL_BGRA and GL_UNSIGNED_INT_8_8_8_8_REV gives GL_RGBA, while
    // GL_RGBA8 with another pixel layout, or a different internal format, is passed through as it
    // is.
    const GLenum internal = GLenum(format->openGLInternalFormat());
    const bool bgraBytes =
        format->openGLPixelFormat() == GL_BGRA &&
        (format->openGLPixelType() == GL_UNSIGNED_INT_8_8_8_8_REV || format->openGLPixelType() == GL_UNSIGNED_BYTE);
    return GLint(internal == GL_RGBA8 && bgraBytes ? GL_RGBA : internal);
}

// The rendering contexts shared by renderers on the same platform context (node manager's lock).
std::vector<WeakRef<VXOpenGLContext>>& uniqueContexts() {
    // The references are weak, so being listed does not keep a context alive; the renderers do
    // that. Expired entries are swept out by the next registration or by the last release of a
    // shared context.
    static std::vector<WeakRef<VXOpenGLContext>> list;
    return list;
}

uint64_t countOf(VXOpenGLContext* context) {
    std::optional<int64_t> n = context->userInfo().findInt(kRenderersKey);
    return n && *n > 0 ? uint64_t(*n) : 0;
}

// Returns a context with one more claim on it, or null when none could be made. Search, creation
// and counting happen under one hold of the lock, so two threads asking for the same platform
// context cannot each register their own.
Ref<VXOpenGLContext> createAndRegisterUniqueContext(ZGLContextObj zgl, ZGLPixelFormatObj format,
                                                    DyColorSpace* colorSpace, const KsDictionary* options) {
    GFNodeManager::lock();
    Ref<VXOpenGLContext> found;
    auto& list = uniqueContexts();
    // The walk goes on after a match, since it also removes expired entries; `!found` keeps the
    // first match.
    for (auto it = list.begin(); it != list.end();) {
        Ref<VXOpenGLContext> c = it->lock();
        if (!c) {
            it = list.erase(it);
            continue;
        }
        // All four must agree, because the colour space and options belong to the shared context:
        // a renderer wanting another colour space on the same platform context gets a separate
        // VXOpenGLContext.
        if (!found && c->openGLContext() && c->openGLContext()->ZGLContext() == zgl &&
            c->openGLContext()->ZGLPixelFormat() == format &&
            DyColorSpaceEqualToColorSpace(c->colorSpace(), colorSpace) &&
            VXEqualOptionDictionaries(&c->options(), options))
            found = c;
        ++it;
    }
    if (!found) {
        try {
            found = VXOpenGLContext::makeWithZGLContext(zgl, format, options);
        } catch (...) {
            // The lock is taken by hand here rather than by a scope object, so it has to be
            // released before the exception travels on.
            GFNodeManager::unlock();
            throw;
        }
        if (found) {
            found->setColorSpace(colorSpace);
            found->setOutputImageKey(std::string(VXCompositionOutputImageKey));
            list.emplace_back(found);
        }
    }
    // A new context goes from 0 to 1, and a second renderer on it makes the count 2. Each such
    // claim is paired with one unregisterUniqueContext call from a renderer's destructor.
    if (found) found->userInfo().set(kRenderersKey, KsValue(countOf(found.get()) + 1, KsNumberType::UInt64));
    GFNodeManager::unlock();
    return found;
}

// Gives back one claim. With two renderers, the first release lowers the count from 2 to 1 and
// leaves the context listed; the second removes both the count and the list entry, so a later
// renderer makes a new context even if someone still holds this one. A count of 0 changes nothing.
void unregisterUniqueContext(VXOpenGLContext* context) {
    GFNodeManager::lock();
    const uint64_t n = countOf(context);
    if (n == 1) {
        context->userInfo().remove(kRenderersKey);
        auto& list = uniqueContexts();
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [context](const WeakRef<VXOpenGLContext>& w) {
                                      Ref<VXOpenGLContext> c = w.lock();
                                      return !c || c.get() == context;
                                  }),
                   list.end());
    } else if (n > 1) {
        context->userInfo().set(kRenderersKey, KsValue(n - 1, KsNumberType::UInt64));
    }
    GFNodeManager::unlock();
}

}  // namespace

VXRenderer::VXRenderer() = default;

// Always throws: a renderer needs a context and a patch, which only the other factories supply.
Ref<VXRenderer> VXRenderer::make() {
    GFThrowException(staticClass(), "init", KsInternalInconsistencyException, "Function not implemented");
}

VXRenderer::~VXRenderer() {
    // started_ is false when startRendering failed, so a half-made renderer does not stop a patch
    // it never started. This comes before the OpenGL cleanup, while the framebuffer still exists.
    if (patch_ && started_) patch_->stopRendering();
    if (context_ && (framebuffer_ || texture_ || depthBuffer_) && context_->openGLContext()) {
        // Without the context (a host's global released after main returned) the names go with
        // the process.
        ZGLContextObj c = context_->openGLContext()->ZGLContext();
        if (ZGLLockContext(c) == kZGLNoError) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (texture_) glDeleteTextures(1, &texture_);
            if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
            if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
            ZGLUnlockContext(c);
        }
    }
    // The claim must go back before the count is read below; otherwise the last renderer would
    // still see itself and keep the helper patches.
    if (context_ && uniqueContext_) unregisterUniqueContext(context_.get());
    // The library's helper patches on the context hold it: they go when no renderer uses it.
    if (context_ && (!uniqueContext_ || countOf(context_.get()) == 0))
        VXProcessorReleasePatchesForContext(context_.get());
}

// The cast is needed only to reach userInfo(); nothing is changed. Contexts not made through the
// sharing path have no count and give 0.
uint64_t VXRenderer::rendererCountForContext(const VXOpenGLContext* context) {
    return context ? countOf(const_cast<VXOpenGLContext*>(context)) : 0;
}

// Takes the pointer by reference so that a null colour space is replaced in the caller too, which
// then goes on with the default. Raises unless the model is RGB and the kind is something other
// than DeviceRGB.
void VXRenderer::checkColorSpace(DyColorSpace*& colorSpace, const char* selector) {
    if (!colorSpace) colorSpace = VXGetIndexedColorSpace(2);
    if (DyColorSpaceGetModel(colorSpace) != DyColorSpaceModel::RGB ||
        colorSpace->kind() == DyColorSpace::Kind::DeviceRGB)
        GFThrowException(staticClass(), selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "colorSpace",
                         "(DyColorSpaceGetModel(colorSpace) == kDyColorSpaceModelRGB) && "
                         "(DyColorSpaceGetType(colorSpace) != kDyColorSpaceDeviceRGB)");
}

// Stores the context and patch before starting, so that the destructor can release OpenGL objects
// and the shared claim even when starting fails or throws.
bool VXRenderer::start(VXOpenGLContext* context, VXPatch* patch) {
    context_ = Ref<VXOpenGLContext>(context);
    patch_ = Ref<VXPatch>(patch);
    std::optional<KsDictionary> options = defaultRenderingOptions();
    started_ = patch->startRendering(context, options ? &*options : nullptr);
    return started_;
}

// Uses the host's context as given, without listing or counting it, and leaves its colour space
// and output image key untouched. Null arguments raise, while a patch that will not start gives
// null.
Ref<VXRenderer> VXRenderer::makeWithRenderingContext(VXOpenGLContext* context, VXPatch* patch) {
    static const char* const kSel = "initWithRenderingContext:patch:";
    if (!context)
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "context");
    if (!patch) GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "patch");
    Ref<VXRenderer> r = makeRef<VXRenderer>();
    if (!r->start(context, patch)) return nullptr;
    return r;
}

Ref<VXRenderer> VXRenderer::makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format,
                                               DyColorSpace* colorSpace, VXPatch* patch) {
    static const char* const kSel = "initWithZGLContext:pixelFormat:colorSpace:patch:";
    if (!context)
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "context");
    if (!format) GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "format");
    checkColorSpace(colorSpace, kSel);
    if (!patch) GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "patch");
    std::optional<KsDictionary> options = defaultRenderingOptions();
    Ref<VXOpenGLContext> rc =
        createAndRegisterUniqueContext(context, format, colorSpace, options ? &*options : nullptr);
    if (!rc) return nullptr;
    Ref<VXRenderer> r = makeRef<VXRenderer>();
    // Set before start(), because the claim was already taken above and the destructor returns it
    // only when this flag is true.
    r->uniqueContext_ = true;
    if (!r->start(rc.get(), patch)) return nullptr;  // the renderer's teardown gives the claim back
    return r;
}

Ref<VXRenderer> VXRenderer::makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format,
                                               DyColorSpace* colorSpace, VXComposition* composition) {
    if (!composition)
        GFThrowException(staticClass(), "initWithZGLContext:pixelFormat:colorSpace:composition:", KsGenericException,
                         "Argument \"%s\" cannot be null", "composition");
    Ref<VXPatch> patch = composition->patch();
    if (!patch) return nullptr;
    Ref<VXRenderer> r = makeWithZGLContext(context, format, colorSpace, patch.get());
    // With the composition kept, attributes and key lists come from it instead of being gathered
    // from the patch.
    if (r) r->composition_ = Ref<VXComposition>(composition);
    return r;
}

Ref<VXRenderer> VXRenderer::makeOffScreenWithPixelFormat(VXPixelFormat* format, double width, double height,
                                                         DyColorSpace* colorSpace, VXPatch* patch) {
    static const char* const kSel = "initOffScreenWithPixelFormat:size:colorSpace:patch:";
    // Written as a negated comparison so that NaN is refused along with negative sizes. Zero is
    // accepted.
    if (!(width >= 0) || !(height >= 0))
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "size",
                         "(size.width >= 0) && (size.height >= 0)");
    if (!format) format = VXPixelFormat::pixelFormatBGRA8();
    if (!(format->compatibilities() & kVXPixelFormatCompatibility_GLContext))
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "pixelFormat", "[format hasCompatibility:kVXPixelFormatCompatibility_GLContext]");
    if (!patch) GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "patch");
    checkColorSpace(colorSpace, kSel);

    const bool isFloat = format->pixelType() == 2;
    std::vector<ZGLPixelFormatAttribute> attributes = {kZGLPFAAllowOfflineRenderers, kZGLPFAColorSize,
                                                       ZGLPixelFormatAttribute(format->bitsPerBlock()),
                                                       kZGLPFADepthSize, ZGLPixelFormatAttribute(24)};
    // The attribute list ends at kZGLPFAListEnd, so optional attributes have to be added before
    // it.
    if (isFloat) attributes.push_back(kZGLPFAColorFloat);
    attributes.push_back(kZGLPFAListEnd);
    std::optional<KsDictionary> options = defaultRenderingOptions();
    Ref<VXOpenGLContext> rc = VXOpenGLContext::makeWithOptions(options ? &*options : nullptr, attributes.data());
    if (!rc) return nullptr;
    rc->openGLContext()->setBestVirtualScreenForRenderingSize(width, height);
    rc->setColorSpace(colorSpace);
    rc->setOutputImageKey(std::string(VXCompositionOutputImageKey));

    ZGLContextObj c = rc->openGLContext()->ZGLContext();
    // Tested before the context is locked, so this return has nothing to unlock or delete.
    if (!rc->openGLContext()->isFBOSupported()) return nullptr;
    // Fractions are cut off: a width of 640.9 gives 640 pixels, and 0.5 gives 0.
    const GLsizei w = GLsizei(width), h = GLsizei(height);
    GLuint fbo = 0, texture = 0, depth = 0;
    ZGLLockContext(c);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(1, &texture);
    GLint previous = 0;
    // The texture binding is saved here and put back after the setup, so the context's own binding
    // is not disturbed.
    glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &previous);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // At least 1 by 1 pixel is allocated, since an attachment of zero size would make the
    // framebuffer incomplete. The viewport below keeps the requested size, so a 0 by 0 renderer
    // still starts. No pixels are supplied, which leaves the contents undefined until the clear.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, colorTextureInternalFormat(format), std::max(w, 1), std::max(h, 1), 0,
                 format->openGLPixelFormat(), format->openGLPixelType(), nullptr);
    glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(previous));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
    // Depth-tested content needs a depth buffer of its own in the framebuffer.
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // Uses the same clamped size as the colour texture, so the two attachments match.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, std::max(w, 1), std::max(h, 1));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glViewport(0, 0, w, h);
    }
    // Deletes the names directly because no renderer owns them yet. Once they are stored in a
    // VXRenderer, its destructor does this instead.
    auto discard = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &texture);
        glDeleteFramebuffers(1, &fbo);
    };
    if (!complete) {
        discard();
        ZGLUnlockContext(c);
        return nullptr;
    }
    // Declared outside the try block so that, if start() throws, the handler unlocks the context
    // before this reference is dropped and the destructor takes the lock itself.
    Ref<VXRenderer> r;
    try {
        r = makeRef<VXRenderer>();
        // Ownership passes here. The framebuffer also stays bound, so what the patch draws goes
        // into the texture.
        r->framebuffer_ = fbo;
        r->texture_ = texture;
        r->depthBuffer_ = depth;
        if (!r->start(rc.get(), patch)) r = nullptr;  // the teardown deletes the framebuffer
    } catch (...) {
        ZGLUnlockContext(c);
        throw;
    }
    ZGLUnlockContext(c);
    return r;
}

Ref<VXRenderer> VXRenderer::makeOffScreen(double width, double height, DyColorSpace* colorSpace,
                                          VXComposition* composition) {
    if (!composition)
        GFThrowException(staticClass(), "initOffScreenWithSize:colorSpace:composition:", KsGenericException,
                         "Argument \"%s\" cannot be null", "composition");
    Ref<VXPatch> patch = composition->patch();
    if (!patch) return nullptr;
    Ref<VXRenderer> r =
        makeOffScreenWithPixelFormat(VXPixelFormat::pixelFormatBGRA8(), width, height, colorSpace, patch.get());
    if (r) r->composition_ = Ref<VXComposition>(composition);
    return r;
}

// Makes a renderer for a composition that only computes values: a patch that is a consumer raises,
// and snapshots are turned off.
Ref<VXRenderer> VXRenderer::makeWithComposition(VXComposition* composition, DyColorSpace* colorSpace) {
    static const char* const kSel = "initWithComposition:colorSpace:";
    if (!composition)
        GFThrowException(staticClass(), kSel, KsGenericException, "Argument \"%s\" cannot be null", "composition");
    checkColorSpace(colorSpace, kSel);
    Ref<VXPatch> patch = composition->patch();
    if (!patch) return nullptr;
    if (patch->isConsumer())
        GFThrowException(staticClass(), kSel, KsInternalInconsistencyException, "Inconsistent state");
    std::optional<KsDictionary> options = defaultRenderingOptions();
    Ref<VXOpenGLContext> rc = VXOpenGLContext::makeWithOptions(options ? &*options : nullptr, nullptr, true);
    if (!rc) return nullptr;
    rc->setColorSpace(colorSpace);
    Ref<VXRenderer> r = makeWithRenderingContext(rc.get(), patch.get());
    if (!r) return nullptr;
    r->composition_ = Ref<VXComposition>(composition);
    r->noSnapshots_ = true;
    return r;
}

// ---- rendering ----

bool VXRenderer::renderAtTime(double time, const KsDictionary* arguments) {
    return patch_->render(time, arguments ? *arguments : KsDictionary());
}

double VXRenderer::renderingTimeForTime(double time, const KsDictionary* arguments) {
    return patch_->nextExecutionTime(time, arguments ? *arguments : KsDictionary());
}

bool VXRenderer::prerenderAtTime(double time, DySize imageSizeHint, const KsDictionary* arguments) {
    return patch_->prerenderAtTime(time, imageSizeHint, arguments ? *arguments : KsDictionary());
}

double VXRenderer::nextRecommendedRenderingTimeForTime(double time, const KsDictionary* arguments) {
    static std::once_flag once;
    std::call_once(once, [] { NotifyDeprecatedAPI("-[VXRenderer nextRecommendedRenderingTimeForTime:arguments:]"); });
    return renderingTimeForTime(time, arguments);
}

// The renderer owns the returned image. The next call replaces it, so a caller that wants it
// longer must take its own reference.
KsObject* VXRenderer::snapshotImage() {
    snapshot_ = createSnapshotImageOfType("KsImage");
    return snapshot_.get();
}

// Gives null for renderers made by makeWithComposition and when the context has no OpenGL context
// behind it. The image is made in the rendering context's colour space.
Ref<KsObject> VXRenderer::createSnapshotImageOfType(const std::string& type) {
    if (noSnapshots_ || !context_->openGLContext()) return nullptr;
    return context_->openGLContext()->createSnapshotImageOfType(type, context_->colorSpace());
}

// ---- composition renderer interface ----

std::optional<KsDictionary> VXRenderer::attributes() {
    if (composition_) return composition_->attributes();
    if (!attributes_) attributes_ = patch_->attributes();
    return attributes_;
}

// Without a composition, lists the patch's input ports that have a key not starting with an
// underscore: "a_b" is listed, "_a" is not. The list is built at the first call and kept, so ports
// published later are missing from it.
KsArray VXRenderer::inputKeys() {
    if (composition_) return composition_->inputKeys().value_or(KsArray());
    if (!inputKeys_) {
        inputKeys_.emplace();
        for (GFPort* p : patch_->inputPorts())
            if (std::optional<std::string> k = p->key(); k && k->rfind("_", 0) != 0) inputKeys_->push_back(*k);
    }
    return *inputKeys_;
}

KsArray VXRenderer::outputKeys() {
    if (composition_) return composition_->outputKeys().value_or(KsArray());
    if (!outputKeys_) {
        outputKeys_.emplace();
        for (GFPort* p : patch_->outputPorts())
            if (std::optional<std::string> k = p->key(); k && k->rfind("_", 0) != 0) outputKeys_->push_back(*k);
    }
    return *outputKeys_;
}

// The three untyped accessors leave port lookup and conversion to the root port helpers; the last
// argument of VXRootValueForKey chooses input (true) or output (false) ports.
bool VXRenderer::setValueForInputKey(const KsValue& value, const std::string& key) {
    return VXRootSetValueForInputKey(patch_.get(), value, key);
}

KsValue VXRenderer::valueForInputKey(const std::string& key) const {
    return VXRootValueForKey(this, "valueForInputKey:", patch_.get(), key, true);
}

KsValue VXRenderer::valueForOutputKey(const std::string& key) const {
    return VXRootValueForKey(this, "valueForOutputKey:", patch_.get(), key, false);
}

// An empty type means no conversion was asked for and takes the untyped path. Otherwise the port
// is looked up first, and its value is read under the graph lock.
KsValue VXRenderer::valueForInputKeyOfType(const std::string& key, const std::string& type) const {
    if (type.empty()) return valueForInputKey(key);
    VXPort* port = VXRootPortForKeyOrRaise(this, "valueForInputKey:ofType:", patch_.get(), key, true);
    GFGraphLockScope lock(patch_.get());
    return VXGetPortValue(port, type, context_.get());
}

KsValue VXRenderer::valueForOutputKeyOfType(const std::string& key, const std::string& type) const {
    if (type.empty()) return valueForOutputKey(key);
    VXPort* port = VXRootPortForKeyOrRaise(this, "valueForOutputKey:ofType:", patch_.get(), key, false);
    GFGraphLockScope lock(patch_.get());
    return VXGetPortValue(port, type, context_.get());
}

namespace {
// Conversion hook installed through VXSetPortValueFunction. It is atomic because it may be set on
// one thread while values are read on another.
std::atomic<VXPortValueFunction> sPortValueFunction{nullptr};
}  // namespace

void VXSetPortValueFunction(VXPortValueFunction function) { sPortValueFunction.store(function); }

KsValue VXGetPortValue(VXPort* port, const std::string& type, VXGraphicsContext* context) {
    // The first lookup by name runs the installers, the editor model's among them.
    if (!sPortValueFunction.load()) KsClass::named("VXPatch");
    // Loaded again because the class lookup above may just have installed it. If there is still no
    // function, the result is an empty value.
    VXPortValueFunction function = sPortValueFunction.load();
    return function ? function(port, type, context) : KsValue();
}

// Saving and restoring both hold the graph lock for the whole pass, so the set of input values is
// handled as one unit.
KsDictionary VXRenderer::propertyListFromInputValues() const {
    GFGraphLockScope lock(patch_.get());
    return VXSavePatchInputParameters(patch_.get());
}

bool VXRenderer::setInputValuesWithPropertyList(const KsDictionary& values) {
    GFGraphLockScope lock(patch_.get());
    return VXRestorePatchInputParameters(patch_.get(), values);
}

// This is the context's dictionary, not one of the renderer's own. Renderers sharing a context see
// the same entries, among them the renderer count, which callers must leave alone.
KsDictionary& VXRenderer::userInfo() { return context_->userInfo(); }

#include "views/VXCompositionLayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPort.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXCompositionLayer, LyOpenGLLayer, nullptr)
KS_REGISTER_CLASS(VXCompositionLayer)

namespace {

const char* const kLayerCountKey = ".VXCompositionLayers";
const char* const kRootContextKey = ".rootZGLContext";

// Guards the shared contexts and their counts.
std::mutex& renderingMutex() {
    static std::mutex m;
    return m;
}

// A shared context and the options it was made for.
struct Shared {
    WeakRef<VXOpenGLContext> context;
    std::optional<KsDictionary> options;
};

// The shared contexts of layer classes that draw on a background thread, and of the others.
std::vector<Shared>& sharedContexts(bool background) {
    static std::vector<Shared> sets[2];
    return sets[background ? 1 : 0];
}

uint64_t countOf(const VXOpenGLContext* context) {
    std::optional<int64_t> n = const_cast<VXOpenGLContext*>(context)->userInfo().findInt(kLayerCountKey);
    return n && *n > 0 ? uint64_t(*n) : 0;
}

bool sameOptions(const std::optional<KsDictionary>& a, const std::optional<KsDictionary>& b) {
    const bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a == *b;
}

VXPort* findPort(VXPatch* patch, const std::string& key, bool input) {
    for (GFPort* p : input ? patch->inputPorts() : patch->outputPorts())
        if (p->key() == key) return static_cast<VXPort*>(p);
    return nullptr;
}

}  // namespace

VXCompositionLayer::VXCompositionLayer() = default;

VXCompositionLayer::~VXCompositionLayer() {
    if (isCopy_) return;
    observeInputs(false);
    releaseOpenGLContext();
}

Ref<VXCompositionLayer> VXCompositionLayer::makeWithFile(const std::string& path) {
    Ref<VXComposition> composition = VXComposition::compositionWithFile(path);
    return composition ? makeWithComposition(composition.get()) : nullptr;
}

Ref<VXCompositionLayer> VXCompositionLayer::makeWithComposition(VXComposition* composition, VXPatch* patch) {
    if (!composition) return nullptr;
    Ref<VXPatch> root(patch);
    if (!root) root = composition->patch();
    if (!root) return nullptr;
    Ref<VXCompositionLayer> layer = makeWithPatch(root.get());
    layer->composition_ = Ref<VXComposition>(composition);
    return layer;
}

Ref<VXCompositionLayer> VXCompositionLayer::makeWithPatch(VXPatch* patch) {
    Ref<VXCompositionLayer> layer = Ref<VXCompositionLayer>::adopt(new VXCompositionLayer());
    layer->initWithPatch(patch);
    return layer;
}

void VXCompositionLayer::initWithPatch(VXPatch* patch) {
    if (!patch) GFThrowException(this, "initWithPatch:", KsGenericException, "Argument \"%s\" cannot be null", "patch");
    patch_ = Ref<VXPatch>(patch);
    aspectRatio_ = DySizeMake(1, 1);
    // A composition that does not depend on time draws only when asked to.
    setAsynchronous(patch->timebase() != 0);
}

Ref<LyLayer> VXCompositionLayer::makeLayerOfSameClass() const { return Ref<LyLayer>::adopt(new VXCompositionLayer()); }

void VXCompositionLayer::initWithLayer(const LyLayer& other) {
    LyOpenGLLayer::initWithLayer(other);
    if (auto* c = ksCast<VXCompositionLayer>(&other)) {
        patch_ = c->patch_;
        aspectRatio_ = c->aspectRatio_;
        isCopy_ = true;
    }
}

KsValue VXCompositionLayer::defaultValueForKey(const std::string& key) const {
    if (key == "contentsGravity") return KsValue("resize");
    if (key == "needsDisplayOnBoundsChange") return KsValue(true);
    return LyOpenGLLayer::defaultValueForKey(key);
}

void VXCompositionLayer::setRenderingAspectRatio(DySize ratio) {
    if (!(ratio.height != 0 && ratio.width / ratio.height > 0.0))
        GFThrowException(this, "setRenderingAspectRatio:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "ratio", "(ratio.width / ratio.height) > 0.0");
    if (ratio.width == aspectRatio_.width && ratio.height == aspectRatio_.height) return;
    aspectRatio_ = ratio;
    setNeedsDisplay();
}

void VXCompositionLayer::setMouseLocation(DyPoint location) { mouseLocation_ = location; }
DyPoint VXCompositionLayer::mouseLocation() const { return mouseLocation_; }
void VXCompositionLayer::setEvent(KsEvent* event) { event_ = Ref<KsEvent>(event); }
KsEvent* VXCompositionLayer::event() const { return event_.get(); }

std::optional<KsDictionary> VXCompositionLayer::attributes() const {
    return composition_ ? composition_->attributes() : std::nullopt;
}
std::optional<KsArray> VXCompositionLayer::inputKeys() const {
    return composition_ ? composition_->inputKeys() : std::nullopt;
}
std::optional<KsArray> VXCompositionLayer::outputKeys() const {
    return composition_ ? composition_->outputKeys() : std::nullopt;
}

void VXCompositionLayer::setValueForInputKey(const KsValue& value, const std::string& key) {
    VXPort* port = findPort(patch_.get(), key, true);
    if (!port)
        GFThrowException(this, "setValue:forInputKey:", KsGenericException, "There is no input port with key \"%@\"",
                         key);
    GFGraphLockScope lock(patch_.get());
    port->setValue(value);
}

KsValue VXCompositionLayer::valueForInputKey(const std::string& key) const {
    VXPort* port = findPort(patch_.get(), key, true);
    if (!port)
        GFThrowException(this, "valueForInputKey:", KsGenericException, "There is no input port with key \"%@\"", key);
    GFGraphLockScope lock(patch_.get());
    return port->value();
}

KsValue VXCompositionLayer::valueForOutputKey(const std::string& key) const {
    VXPort* port = findPort(patch_.get(), key, false);
    if (!port)
        GFThrowException(this, "valueForOutputKey:", KsGenericException, "There is no output port with key \"%@\"",
                         key);
    GFGraphLockScope lock(patch_.get());
    return port->value();
}

KsDictionary VXCompositionLayer::propertyListFromInputValues() const {
    return VXSavePatchInputParameters(patch_.get());
}

bool VXCompositionLayer::setInputValuesWithPropertyList(const KsDictionary& values) {
    return VXRestorePatchInputParameters(patch_.get(), values);
}

void VXCompositionLayer::observeInputs(bool observe) {
    if (observingInputs_ == observe || !patch_) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    for (GFPort* port : patch_->inputPorts()) {
        // A published input changes on the port it stands for.
        GFPort* original = port->originalPort() ? port->originalPort() : port;
        if (observe)
            center.addObserver(this, std::string(GFStateDidChangeNotification), original,
                               [this](const KsNotification&) { setNeedsDisplay(); });
        else
            center.removeObserver(this, std::string(GFStateDidChangeNotification), original);
    }
    observingInputs_ = observe;
}

void VXCompositionLayer::setAsynchronous(bool asynchronous) {
    observeInputs(false);
    LyOpenGLLayer::setAsynchronous(asynchronous);
    if (!asynchronous && automaticRedisplay()) observeInputs(true);
    setNeedsDisplay();
}

KsDictionary VXCompositionLayer::frameArguments() const {
    KsDictionary arguments;
    arguments.set(VXRuntimeMouseLocationKey, KsValue::point(mouseLocation_.x, mouseLocation_.y));
    if (event_) arguments.set(VXRuntimeEventKey, KsValue(event_));
    return arguments;
}

bool VXCompositionLayer::needsRender(double time, const KsDictionary& arguments) {
    return time >= patch_->nextExecutionTime(time, arguments);
}

bool VXCompositionLayer::renderAtTime(double time, const KsDictionary& arguments) {
    return patch_->render(time, arguments);
}

uint64_t VXCompositionLayer::layerCountForContext(const VXOpenGLContext* context) {
    if (!context) return 0;
    std::lock_guard<std::mutex> g(renderingMutex());
    return countOf(context);
}

Ref<ZGLPixelFormat> VXCompositionLayer::copyZGLPixelFormatForDisplayMask(uint32_t mask) {
    displayMask_ = mask;
    std::optional<KsDictionary> options = defaultRenderingOptions();
    if (context_ || patch_->isRendering())
        GFThrowException(this, "copyZGLPixelFormatForDisplayMask:", KsInternalInconsistencyException,
                         "Inconsistent state");
    const bool background = drawsOnBackgroundThread();
    std::lock_guard<std::mutex> g(renderingMutex());
    if (!background) {
        KsDictionary marked = options ? *options : KsDictionary();
        marked.set("openGLContext.mainThreadRendering", KsValue(true));
        options = marked;
    }
    std::vector<Shared>& set = sharedContexts(background);
    Ref<VXOpenGLContext> found;
    for (const Shared& shared : set) {
        Ref<VXOpenGLContext> c = shared.context.lock();
        if (c && sameOptions(shared.options, options)) {
            found = c;
            break;
        }
    }
    if (!found) {
        const ZGLPixelFormatAttribute attributes[] = {kZGLPFADepthSize, ZGLPixelFormatAttribute(24),
                                                      ZGLPixelFormatAttribute(0)};
        found = VXOpenGLContext::makeWithOptions(options ? &*options : nullptr, attributes);
        if (!found || !found->openGLContext()) return nullptr;
        found->setOutputImageKey(std::string(VXCompositionOutputImageKey));
        found->userInfo().set(kRootContextKey, KsValue::pointer(found->openGLContext()->ZGLContext()));
        set.erase(std::remove_if(set.begin(), set.end(), [](const Shared& w) { return !w.context.lock(); }), set.end());
        set.push_back({WeakRef<VXOpenGLContext>(found), options});
    }
    found->userInfo().set(kLayerCountKey, KsValue(countOf(found.get()) + 1, KsNumberType::UInt64));
    context_ = found;
    return Ref<ZGLPixelFormat>(found->openGLContext()->ZGLPixelFormat());
}

Ref<ZGLContext> VXCompositionLayer::copyZGLContextForPixelFormat(ZGLPixelFormatObj) {
    static const char* const kSel = "copyZGLContextForPixelFormat:";
    if (!context_ || patch_->isRendering())
        GFThrowException(this, kSel, KsInternalInconsistencyException, "Inconsistent state");
    VXZGLContext* wrapper = context_->openGLContext();
    ZGLContextObj platform = wrapper->ZGLContext();
    {
        std::lock_guard<std::mutex> g(renderingMutex());
        GLint screens = 0;
        ZGLError error = ZGLDescribePixelFormat(wrapper->ZGLPixelFormat(), 0, kZGLPFAVirtualScreenCount, &screens);
        GLint chosen = -1;
        for (GLint i = 0; error == kZGLNoError && i < screens && chosen < 0; ++i) {
            GLint mask = 0;
            error = ZGLDescribePixelFormat(wrapper->ZGLPixelFormat(), i, kZGLPFADisplayMask, &mask);
            if (error == kZGLNoError && (uint32_t(mask) & displayMask_)) chosen = i;
        }
        if (error != kZGLNoError) {
            GFLog("%s() called from \"%s\" returned error %i (\"%s\")", "ZGLDescribePixelFormat", kSel, int64_t(error),
                  ZGLErrorString(error));
            GFThrowException(this, kSel, KsInternalInconsistencyException, "Inconsistent state");
        }
        ZGLLockContext(platform);
        if (chosen >= 0) {
            if (ZGLError e = ZGLSetVirtualScreen(platform, chosen); e != kZGLNoError)
                GFLog("%s() called from \"%s\" returned error %i (\"%s\")", "ZGLSetVirtualScreen", kSel, int64_t(e),
                      ZGLErrorString(e));
        }
    }
    const bool started = patch_->startRendering(context_.get(), nullptr);
    ZGLUnlockContext(platform);
    if (!started) {
        GFLog("%@: Failed starting rendering on context %@", description(), context_->description());
        releaseOpenGLContext();
        return nullptr;
    }
    return Ref<ZGLContext>(platform);
}

void VXCompositionLayer::releaseOpenGLContext() {
    if (!context_) return;
    if (patch_->isRendering()) {
        ZGLContextObj platform = context_->openGLContext()->ZGLContext();
        ZGLLockContext(platform);
        patch_->stopRendering();
        ZGLUnlockContext(platform);
    }
    {
        std::lock_guard<std::mutex> g(renderingMutex());
        const uint64_t n = countOf(context_.get());
        if (n < 2) {
            context_->userInfo().remove(kLayerCountKey);
            for (bool background : {false, true}) {
                std::vector<Shared>& set = sharedContexts(background);
                set.erase(std::remove_if(set.begin(), set.end(),
                                         [this](const Shared& w) {
                                             Ref<VXOpenGLContext> c = w.context.lock();
                                             return !c || c == context_;
                                         }),
                          set.end());
            }
        } else {
            context_->userInfo().set(kLayerCountKey, KsValue(n - 1, KsNumberType::UInt64));
        }
    }
    context_ = nullptr;
}

void VXCompositionLayer::releaseZGLContext(ZGLContextObj) { releaseOpenGLContext(); }

// The pixel format is the shared context's: the reference handed out is the caller's to drop.
void VXCompositionLayer::releaseZGLPixelFormat(ZGLPixelFormatObj) {}

bool VXCompositionLayer::canDrawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double layerTime, const LyTimeStamp*) {
    if (patch_->isPausedRendering()) {
        if (GFLogWarnings()) GFLog("<WARNING> %@: Skipping rendering since paused and not visible", description());
        return false;
    }
    try {
        return needsRender(layerTime, frameArguments());
    } catch (const KsException& e) {
        GFLog("%@: Can Render failed at time %fs (%@)", description(), layerTime, e.reason());
        return false;
    }
}

void VXCompositionLayer::drawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double layerTime, const LyTimeStamp*) {
    if (backgroundColor()) glClear(GL_DEPTH_BUFFER_BIT);
    const double ratio = aspectRatio_.width / aspectRatio_.height;
    GLint viewport[4] = {0, 0, 0, 0}, scissor[4] = {0, 0, 0, 0};
    GLboolean scissorWasOn = GL_FALSE;
    if (ratio != 1) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);
        DyRect box = VXComputeAspectRatioBounds(DyRectMake(viewport[0], viewport[1], viewport[2], viewport[3]), ratio);
        const auto x = GLint(box.origin.x), y = GLint(box.origin.y);
        const auto w = GLsizei(box.size.width), h = GLsizei(box.size.height);
        glViewport(x, y, w, h);
        glScissor(x, y, w, h);
        glEnable(GL_SCISSOR_TEST);
    }
    if (patch_->isRendering() && !patch_->isPausedRendering()) {
        try {
            if (!renderAtTime(layerTime, frameArguments())) {
                GFLog("%@: Render failed at time %fs", description(), layerTime);
                glClearColor(1, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        } catch (const KsException& e) {
            GFLog("%@: Render failed at time %fs (%@)", description(), layerTime, e.reason());
        }
        // An event reaches one drawn frame.
        event_ = nullptr;
    }
    if (ratio != 1) {
        if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    glFlush();
}

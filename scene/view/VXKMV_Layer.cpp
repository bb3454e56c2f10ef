/*
 * Draws a scene into an OpenGL layer and lets layer animations drive scene properties through key
 * paths that begin with "scene.". Such values are held by the layer, collected from a presentation
 * copy when a frame is drawn, written into the scene for that draw and then put back. A draw takes
 * the context, renderer, transaction and scene locks in that order. dirty_ records that the
 * picture is stale; a normal draw first stops a refinement in progress, and asks for a new one
 * when the picture is still.
 */
#include "scene/view/VXKMV_Layer.h"
#include "scene/view/VXKMV_ViewSupport.h"

#include <algorithm>
#include <cmath>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXScene.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyTransaction.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_AnimationTarget.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"
#include "scene/VXKMV_Wrapper.h"

namespace {
// Copies made by the compositor start bare and share the renderer of the layer they copy.
KsObject* bareLayer() { return new VXKMV_Layer(); }
KsObject* bareFixedPipelineLayer() { return new VXKMV_LayerFixedPipeline(); }
KsObject* bareAnimation() { return nullptr; }

constexpr std::string_view kScenePrefix = "scene.";

// The key must be longer than the prefix: "scene.fog" qualifies, while "scene." and the plain
// property "scene" do not.
bool isSceneKey(std::string_view key) { return key.size() > kScenePrefix.size() && key.starts_with(kScenePrefix); }
// Expects a key that passed isSceneKey, because substr throws for a key shorter than the prefix.
// "scene.fog" becomes "fog".
std::string withoutPrefix(std::string_view key) { return std::string(key.substr(kScenePrefix.size())); }

// The key paths of the property animations in `animation` (groups followed) that begin with the
// prefix.
void collectSceneKeyPaths(const LyAnimation* animation, std::set<std::string>* keys, int depth) {
    if (auto* group = ksCast<LyAnimationGroup>(animation)) {
        // Groups are followed down to depth 32; the limit also ends the recursion should a group
        // contain itself.
        if (depth > 32) return;
        for (const Ref<LyAnimation>& a : group->animations()) collectSceneKeyPaths(a.get(), keys, depth + 1);
    } else if (auto* p = ksCast<LyPropertyAnimation>(animation); p && isSceneKey(p->keyPath())) {
        keys->insert(p->keyPath());
    }
}
// Writes a scene property the way the engine's animations do: the owner makes the value current
// first and hears of the write, so that what depends on it (a node's matrices) follows. Retained
// object slots go through the target itself, which keeps their references balanced.
void writeTarget(TVXAnimationTarget* target, const KsValue& value) {
    void* address = TVXAnimationTargetGetTargetAddress(target);
    const TVXBaseType type = TVXAnimationTargetGetBaseType(target);
    const TVXTypeSemantic semantic = TVXAnimationTargetGetTypeSemantic(target);
    if (!address || semantic == kTVXTypeSemanticObjectReference || type == kTVXBaseTypeNone) {
        VXKMV_AnimationTargetSetValue(target, value);
        return;
    }
    RfTypeRef owner = TVXAnimationTargetGetTarget(target);
    // Has to come before the current bytes are copied below, so that the copy is not taken from an
    // outdated value.
    TVXPrepareValue(owner, address);
    const size_t size = TVXSizeOfBaseType(type);
    // The buffer starts as the property's present bytes, and the property is written only if the
    // conversion succeeds. A value that cannot be converted therefore leaves the scene as it was.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(address), static_cast<const uint8_t*>(address) + size);
    if (VXKMV_AnimationTargetCopyValueToAddress(value, type, semantic, bytes.data()))
        TVXSetValue(owner, address, bytes.data(), size);
}
}  // namespace

KS_DEFINE_CLASS(VXKMV_BasicLayerAnimation, LyBasicAnimation, bareAnimation)

Ref<VXKMV_BasicLayerAnimation> VXKMV_BasicLayerAnimation::animationWithKeyPath(std::string keyPath) {
    Ref<VXKMV_BasicLayerAnimation> a = Ref<VXKMV_BasicLayerAnimation>::adopt(new VXKMV_BasicLayerAnimation());
    a->setKeyPath(std::move(keyPath));
    return a;
}

// Carries over the settings, the three values and the animation target. The target is not
// duplicated: both animations refer to the same one.
Ref<LyAnimation> VXKMV_BasicLayerAnimation::copy() const {
    Ref<VXKMV_BasicLayerAnimation> a = Ref<VXKMV_BasicLayerAnimation>::adopt(new VXKMV_BasicLayerAnimation());
    copySettingsTo(*a);
    a->setFromValue(fromValue());
    a->setToValue(toValue());
    a->setByValue(byValue());
    a->setKmvTarget(kmvTarget().get());
    return a;
}

Ref<TVXAnimationTarget> VXKMV_BasicLayerAnimation::kmvTarget() const {
    // The reference is taken under the lock, so the caller's target stays alive even if another
    // thread replaces it right after.
    std::lock_guard<std::mutex> hold(targetLock_);
    return kmvTarget_;
}

void VXKMV_BasicLayerAnimation::setKmvTarget(TVXAnimationTarget* target) {
    std::lock_guard<std::mutex> hold(targetLock_);
    kmvTarget_ = target;
}

KS_DEFINE_CLASS(VXKMV_Layer, LyOpenGLLayer, bareLayer)
KS_DEFINE_CLASS(VXKMV_LayerFixedPipeline, VXKMV_Layer, bareFixedPipelineLayer)

VXKMV_Layer::VXKMV_Layer() = default;

// Unlike the bare constructor, which leaves the layer without a renderer for initWithLayer to fill
// in, this gives the layer one of its own.
Ref<VXKMV_Layer> VXKMV_Layer::make() {
    Ref<VXKMV_Layer> l = Ref<VXKMV_Layer>::adopt(new VXKMV_Layer());
    l->setUpPrivateRenderer();
    return l;
}

Ref<VXKMV_LayerFixedPipeline> VXKMV_LayerFixedPipeline::make() {
    Ref<VXKMV_LayerFixedPipeline> l = Ref<VXKMV_LayerFixedPipeline>::adopt(new VXKMV_LayerFixedPipeline());
    l->setUpPrivateRenderer();
    return l;
}

void VXKMV_Layer::setUpPrivateRenderer() {
    // Works on a copy, so adding the fixed pipeline key below does not alter the dictionary that
    // rendererOptions() points to.
    KsDictionary options = rendererOptions() ? *rendererOptions() : KsDictionary{};
    if (shouldForceFixedPipeline()) options.set(VXKMV_RendererForceFixedPipelineKey, KsValue(true));
    setRenderer(VXKMV_Renderer::make(&options).get());
    setNeedsDisplayOnBoundsChange(true);
    dirty_ = true;
}

VXKMV_Layer::~VXKMV_Layer() {
    // Comes first because the refinement thread calls back into this layer and its renderer; it
    // has to be finished before either goes away.
    jittering_.shutdown();
    KsNotificationCenter::defaultCenter().removeObserver(this);
    // The renderer may be shared with other layers, so the delegate is cleared only if it is this
    // one.
    if (renderer_ && renderer_->delegate().get() == this) renderer_->setDelegate(nullptr);
}

void VXKMV_Layer::initWithLayer(const LyLayer& other) {
    LyOpenGLLayer::initWithLayer(other);
    // A non-null parameters_ marks a compositor copy from here on: valueForKey, setValueForKey and
    // sceneParametersAtTime all test it.
    parameters_ = std::make_unique<std::map<std::string, KsValue>>();
    if (auto* l = ksCast<VXKMV_Layer>(&other)) {
        renderer_ = l->renderer_;
        // Gathered before this layer's own lock is taken, because sceneKeyPaths locks the other
        // layer; the two locks are never held together. The set also includes the keys of
        // animations on the other layer, not just those that were set.
        std::set<std::string> keys = l->sceneKeyPaths();
        std::lock_guard<std::mutex> hold(sceneKeysLock_);
        sceneKeys_ = std::move(keys);
    }
}

// --- "scene." key paths -------------------------------------------------------------------------

std::set<std::string> VXKMV_Layer::sceneKeyPaths() const {
    // Joins the keys written through setValueForKey with those that attached animations drive. The
    // lock covers only the first group and is dropped before the animations are walked.
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> hold(sceneKeysLock_);
        keys = sceneKeys_;
    }
    for (const std::string& k : animationKeys()) collectSceneKeyPaths(animationForKey(k), &keys, 0);
    return keys;
}

bool VXKMV_Layer::hasSceneAnimation() const {
    // Keys that were merely set do not count here. A layer with a constant "scene." value thus
    // needs no redraw at every frame, while one with an animation on such a key does.
    std::set<std::string> keys;
    for (const std::string& k : animationKeys()) collectSceneKeyPaths(animationForKey(k), &keys, 0);
    return !keys.empty();
}

KsValue VXKMV_Layer::valueForKeyPathInModel(const std::string& keyPath) const {
    Ref<VXKMV_Scene> s = scene();
    // Reads the scene itself, not what the layer holds. Without a scene, or for a key lacking the
    // prefix, the result is a null value.
    if (!s || !isSceneKey(keyPath)) return KsValue();
    const std::string path = withoutPrefix(keyPath);
    KsValue v;
    try {
        v = s->valueForKeyPath(path);
    } catch (const KsException&) {
        v = KsValue();  // a path only the scene's animation targets know
    }
    // A null from the scene's own lookup, whether returned or caused by the exception, leads on to
    // the animation target. The scene is locked for that second lookup.
    if (!v.isNull()) return v;
    VXKMV_SceneLocker hold(s->sceneRef());
    Ref<TVXAnimationTarget> target = s->targetForKey(path);
    return target ? VXKMV_AnimationTargetGetValue(target.get()) : KsValue();
}

// For a scene key this supplies an implicit animation with the duration of the current layer
// transaction, starting from the scene's value. Other keys keep the behaviour of the base class.
Ref<KsObject> VXKMV_Layer::actionForKey(const std::string& key) {
    if (!isSceneKey(key)) return LyOpenGLLayer::actionForKey(key);
    Ref<VXKMV_BasicLayerAnimation> a = VXKMV_BasicLayerAnimation::animationWithKeyPath(key);
    a->setTimingFunction(LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault));
    a->setDuration(LyTransaction::animationDuration());
    if (Ref<VXKMV_Scene> s = scene()) {
        // Held only while the target is looked up. valueForKeyPathInModel takes the scene lock
        // itself when it needs it.
        VXKMV_SceneLocker hold(s->sceneRef());
        a->setKmvTarget(s->targetForKey(withoutPrefix(key)).get());
    }
    a->setFromValue(valueForKeyPathInModel(key));
    return a;
}

// The renderer's properties are answered first and need a renderer; without one these names fall
// through to the base class. A scene key on an ordinary layer gives the held value. On a
// compositor copy the order is parameters_, then the held value, then the scene.
KsValue VXKMV_Layer::valueForKey(const std::string& key) const {
    if (renderer_) {
        if (key == "scene") return scene() ? KsValue(scene()) : KsValue();
        if (key == "currentTime") return KsValue(currentTime());
        if (key == "playing" || key == "isPlaying") return KsValue(isPlaying());
        if (key == "loops") return KsValue(loops());
        if (key == "pointOfView") {
            Ref<VXKMV_Node> pov = renderer_->pointOfView();
            return pov ? KsValue(pov) : KsValue();
        }
    }
    if (key == "delegate") return delegate_ ? KsValue(Ref<KsObject>(delegate_)) : KsValue();
    if (!isSceneKey(key) || !parameters_) return LyOpenGLLayer::valueForKey(key);
    {
        // sceneKeysLock_ guards parameters_ as well as sceneKeys_.
        std::lock_guard<std::mutex> hold(sceneKeysLock_);
        if (auto it = parameters_->find(withoutPrefix(key)); it != parameters_->end()) return it->second;
    }
    KsValue held = LyOpenGLLayer::valueForKey(key);
    return held.isNull() ? valueForKeyPathInModel(key) : held;
}

// Renderer properties go to their setters; a value that is not numeric for a numeric property
// falls through to the base class. A scene key is only stored on the layer here, and the scene
// itself is not touched until drawInZGLContext applies the value.
void VXKMV_Layer::setValueForKey(const KsValue& value, const std::string& key) {
    if (renderer_) {
        if (key == "scene") return setScene(value.getIfObject<VXKMV_Scene>());
        if (key == "currentTime" && value.isNumeric()) return setCurrentTime(value.doubleValue());
        if (key == "playing" && value.isNumeric()) return setPlaying(value.boolValue());
        if (key == "loops" && value.isNumeric()) return setLoops(value.boolValue());
        if (key == "pointOfView") return setPointOfView(value.getIfObject<VXKMV_Node>());
    }
    if (isSceneKey(key)) {
        std::lock_guard<std::mutex> hold(sceneKeysLock_);
        // Remembering the key is what lets sceneParametersAtTime find the value later, since no
        // animation needs to name it.
        sceneKeys_.insert(key);
        if (parameters_) (*parameters_)[withoutPrefix(key)] = value;
    }
    LyOpenGLLayer::setValueForKey(value, key);
    if (isSceneKey(key)) {
        dirty_ = true;
        setNeedsDisplay();
    }
}

// A scene key path is passed on whole, as one key, so that the layer's held values and parameters
// are consulted rather than the scene object directly.
KsValue VXKMV_Layer::valueForKeyPath(std::string_view keyPath) const {
    if (isSceneKey(keyPath)) return valueForKey(std::string(keyPath));
    return KsKeyValueCoding::valueForKeyPath(keyPath);
}

void VXKMV_Layer::setValueForKeyPath(const KsValue& value, std::string_view keyPath) {
    // Taken as a single key for the same reason: the write must end up on the layer, where a draw
    // can apply it and undo it, and not in the scene.
    if (isSceneKey(keyPath)) return setValueForKey(value, std::string(keyPath));
    KsKeyValueCoding::setValueForKeyPath(value, keyPath);
}

std::map<std::string, KsValue> VXKMV_Layer::sceneParametersAtTime(double hostTime) {
    // Spares the making of a presentation copy for layers that hold or animate no scene value.
    if (sceneKeyPaths().empty()) return {};
    Ref<LyLayer> presentation = presentationLayerAtTime(hostTime);
    auto* copy = ksCast<VXKMV_Layer>(presentation.get());
    if (!copy || !copy->parameters_) return {};
    // The compositor writes animated values into the copy as held values.
    std::map<std::string, KsValue> values;
    for (const std::string& key : copy->sceneKeyPaths()) {
        // Calls the base class on purpose. The override would answer from parameters_ first or
        // fall back to the scene's own value, so a key without a held value would no longer come
        // out null and be skipped.
        KsValue v = copy->LyOpenGLLayer::valueForKey(key);
        if (!v.isNull()) values[withoutPrefix(key)] = std::move(v);
    }
    std::lock_guard<std::mutex> hold(copy->sceneKeysLock_);
    // Held values replace older parameters of the same name. With "scene.fog" stored as 1 and held
    // at 3, the result has 3 under "fog".
    for (const auto& [key, value] : values) (*copy->parameters_)[key] = value;
    return *copy->parameters_;
}

void VXKMV_Layer::updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) {
    // A running scene animation changes the picture at every frame.
    if (hasSceneAnimation()) {
        // Set before the base class runs, so that _shouldRedraw agrees when canDrawInZGLContext is
        // asked about this frame.
        dirty_ = true;
        setNeedsDisplay();
    }
    LyOpenGLLayer::updateContentsForFrame(hostTime, timeStamp);
}

// --- scripting names -----------------------------------------------------------------------------

const std::vector<std::string>& VXKMV_Layer::propertyKeys() {
    static const std::vector<std::string> keys = {"scene",     "currentTime", "delegate",   "playing",
                                                  "isPlaying", "loops",       "pointOfView"};
    return keys;
}

std::string VXKMV_Layer::typeForProperty(const std::string& key) { return VXKMV_SceneHostScriptType(key); }

int VXKMV_Layer::_baseTypeForProperty(const std::string& key) { return VXKMV_SceneHostScriptBaseType(key); }

bool VXKMV_Layer::isKeyExcludedFromWebScript(const std::string& key) {
    return VXKMV_ScriptKeyExcluded(propertyKeys(), key);
}

bool VXKMV_Layer::isSelectorExcludedFromWebScript(const std::string& selector) {
    return VXKMV_SceneHostSelectorExcluded(selector);
}

// --- bindings ------------------------------------------------------------------------------------

std::string VXKMV_Layer::valueClassForBinding(const std::string& binding) const {
    // An empty class name means that the binding is not one of the scene bindings, and KsBindable
    // answers instead.
    std::string c = VXKMV_SceneBindingValueClass(binding);
    return c.empty() ? KsBindable::valueClassForBinding(binding) : c;
}

void VXKMV_Layer::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (!VXKMV_SceneBindingValueClass(binding).empty()) setScene(VXKMV_SceneForBindingValue(value).get());
}

std::string VXKMV_Layer::description() const {
    Ref<VXKMV_Scene> s = scene();
    Ref<VXKMV_Node> pov = renderer_ ? renderer_->pointOfView() : nullptr;
    const DyRect f = frame();
    return KsFormat("<VXKMV_Layer %p: scene = %@, pointOfView = %@, currentTime = %f, frame = %@>", this,
                    static_cast<const KsObject*>(s.get()), static_cast<const KsObject*>(pov.get()),
                    renderer_ ? renderer_->currentTime() : 0.0,
                    KsFormat("{{%g, %g}, {%g, %g}}", f.origin.x, f.origin.y, f.size.width, f.size.height));
}

// A clean, paused layer still redraws once the host clock reaches the renderer's next frame time.
// dirty_ stays set until a normal draw finds no system-time animation.
bool VXKMV_Layer::_shouldRedraw() {
    if (dirty_ || !renderer_ || renderer_->isPlaying()) return true;
    return KsClock::hostTime() >= renderer_->nextFrameTime();
}

void VXKMV_Layer::setRenderer(VXKMV_Renderer* renderer) {
    if (renderer == renderer_.get()) return;
    // The old renderer is let go of before the pointer changes, and only if this layer is its
    // delegate. The new one is claimed only if it has no delegate, so with two layers on one
    // renderer the first keeps the callbacks.
    if (renderer_ && renderer_->delegate().get() == this) renderer_->setDelegate(nullptr);
    renderer_ = renderer;
    if (renderer_ && !renderer_->delegate()) renderer_->setDelegate(this);
}

// autoAsyncMode_ records that this method, and not the layer's user, turned asynchronous drawing
// on. If it was on already, the flag stays false and a later call with false changes nothing;
// otherwise that call switches it off again.
void VXKMV_Layer::setAutoAsynchronous(bool on) {
    if (on) {
        if (isAsynchronous()) return;
        autoAsyncMode_ = true;
        setAsynchronous(true);
    } else if (autoAsyncMode_) {
        autoAsyncMode_ = false;
        setAsynchronous(false);
    }
}

void VXKMV_Layer::setScene(VXKMV_Scene* scene) {
    if (scene == renderer_->scene().get()) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Drops the observers of the previous scene, whose updates would otherwise keep marking this
    // layer stale. With a null scene none are added again.
    center.removeObserver(this);
    renderer_->setScene(scene);
    setNeedsDisplay();
    if (scene) {
        TVXScene* ref = scene->sceneRef();
        RfTypeRef manager = ref ? TVXSceneGetAnimationManager(ref) : nullptr;
        if (!ref)
            VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no sceneRef)");
        else if (!manager)
            VXKMV_LOG_ERR("VXKMV_View::setScene - invalid scene (no animationManager)");
        if (ref)
            center.addObserver(this, std::string(kTVXSceneDidUpdateNotification), ref, [this](const KsNotification&) {
                dirty_ = true;
                setNeedsDisplay();
            });
        if (manager)
            center.addObserver(this, std::string(kTVXSystemTimeBasedAnimationStarted), manager,
                               [this](const KsNotification&) {
                                   dirty_ = true;
                                   // System-time animations need frames without anyone changing
                                   // the layer, so asynchronous drawing starts here.
                                   // drawInZGLContext turns it off when no such animation is left
                                   // and the renderer is not playing.
                                   setAutoAsynchronous(true);
                               });
    }
    dirty_ = true;
}

void VXKMV_Layer::setCurrentTime(double time) {
    renderer_->setCurrentTime(time);
    dirty_ = true;
    setNeedsDisplay();
}

void VXKMV_Layer::setPlaying(bool playing) {
    // An unchanged state returns before the change notifications, so observers hear of real
    // changes only.
    if (playing == renderer_->isPlaying()) return;
    willChangeValueForKey("playing");
    if (playing) {
        renderer_->play();
        setAutoAsynchronous(true);
    } else {
        renderer_->pause();
        setAutoAsynchronous(false);
        // A paused picture can be refined, unless a system-time animation still moves it.
        if (jittering_.isJitteringEnabled() && !hasSystemTimeAnimationRuning()) jittering_.restartJittering();
    }
    didChangeValueForKey("playing");
    dirty_ = true;
    setNeedsDisplay();
}

void VXKMV_Layer::stop() {
    // Goes through setPlaying so that observers and asynchronous mode follow; for a layer that is
    // already paused it does nothing, and only the renderer's stop takes effect.
    setPlaying(false);
    renderer_->stop();
}

void VXKMV_Layer::setPointOfView(VXKMV_Node* node) {
    renderer_->setPointOfView(node);
    // Asks for no display by itself; it makes _shouldRedraw say yes the next time a frame is
    // offered.
    dirty_ = true;
}

void VXKMV_Layer::setAutoenablesDefaultLighting(bool flag) {
    renderer_->setAutoenablesDefaultLighting(flag);
    dirty_ = true;
}

void VXKMV_Layer::setLayerBackgroundColor(DyColor* color) {
    setBackgroundColor(Ref<DyColor>(color));
    if (color) {
        // Any colour model: its red, green, blue and alpha, never more components than it has.
        double rgba[4] = {0, 0, 0, 1};
        color->getRGBA(rgba);
        // Only an alpha of exactly 1 is used as the clear colour. Red at alpha 0.5 makes the
        // renderer clear to transparent black instead, leaving the tint to the layer's own
        // background.
        const bool opaque = rgba[3] == 1;
        renderer_->setBackgroundColor(opaque ? DyColor::makeRGB(rgba[0], rgba[1], rgba[2], 1).get()
                                             : DyColor::makeRGB(0, 0, 0, 0).get());
    }
    dirty_ = true;
}

ZGLContextObj VXKMV_Layer::ZGLContext() const {
    // Prefers the context the engine uses at present and falls back to the first one created,
    // which is null until then.
    TVXEngineContext* e = renderer_ ? renderer_->engineContext() : nullptr;
    TVXRendererContext* rc = e ? VXTVX_EngineContextGetRendererContext(e) : nullptr;
    if (ZGLContextObj c = rc ? TVXRendererContextGetGLContext(rc) : nullptr) return c;
    return mainContext_.get();
}

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_Layer::hitTest(DyPoint point, const KsDictionary* options) {
    return VXKMV_HostHitTest(renderer_.get(), point, bounds().size, options);
}

Ref<ZGLPixelFormat> VXKMV_Layer::copyZGLPixelFormatForDisplayMask(uint32_t) {
    const int32_t samples = std::max(0, VXKMV_MultisamplingDefaultSampleCount());
    // Keys that take a value are followed by it, the acceleration flag stands alone, and the end
    // marker closes the list. A negative sample count has been raised to 0.
    const ZGLPixelFormatAttribute attributes[] = {
        kZGLPFADepthSize, ZGLPixelFormatAttribute(24),      kZGLPFASampleBuffers, ZGLPixelFormatAttribute(1),
        kZGLPFASamples,   ZGLPixelFormatAttribute(samples), kZGLPFAAccelerated,   kZGLPFAListEnd};
    Ref<ZGLPixelFormat> format;
    GLint count = 0;
    // Both the error code and the format are tested, so an answer without an error but with no
    // format also counts as a failure.
    if (ZGLChoosePixelFormat(attributes, &format, &count) != kZGLNoError || !format) {
        VXKMV_LOG_ERR("VXKMV_Layer::copyZGLPixelFormatForDisplayMask -> unable to find a valid pixel format");
        return nullptr;
    }
    return format;
}

Ref<::ZGLContext> VXKMV_Layer::copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) {
    // Later contexts are created sharing with the first one, which stays locked meanwhile. For the
    // very first call there is nothing to lock or share.
    if (mainContext_) ZGLLockContext(mainContext_.get());
    Ref<::ZGLContext> context;
    const ZGLError error = ZGLCreateContext(pixelFormat, mainContext_.get(), &context);
    if (mainContext_) ZGLUnlockContext(mainContext_.get());
    if (error != kZGLNoError || !context) {
        VXKMV_LOG_ERR("copyZGLContextForPixelFormat: cannot create context error %d", int(error));
        return nullptr;
    }
    if (!mainContext_) {
        // The first context becomes the main one and goes to the renderer before its engine
        // context is asked for below. Every successful call then points an existing engine at the
        // new context.
        mainContext_ = context;
        _glContextDidChange();
    }
    if (TVXEngineContext* e = renderer_->engineContext())
        TVXRendererContextSetGLContext(VXTVX_EngineContextGetRendererContext(e), context.get());
    return context;
}

void VXKMV_Layer::_glContextDidChange() {
    renderer_->setContext(mainContext_.get());
    // Not a no-op: support is assumed while there is no context, and setting the same value again
    // checks it against the real one. If the engine says no, refinement is switched off.
    jittering_.setJitteringEnabled(jittering_.isJitteringEnabled());
    dirty_ = true;
}

bool VXKMV_Layer::canDrawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double, const LyTimeStamp*) {
    // Showing a refined picture has to get through even though nothing is stale.
    return _shouldRedraw() || drawForJittering_;
}

bool VXKMV_Layer::hasSystemTimeAnimationRuning() { return VXKMV_SceneHasSystemTimeAnimation(scene().get()); }

void VXKMV_Layer::_installViewport(ZGLContextObj context) {
    ZGLLockContext(context);
    const DyRect b = bounds();
    // Fractions are cut off, not rounded: bounds of 640.7 by 480.2 give a viewport of 640 by 480.
    const double w = std::trunc(b.size.width), h = std::trunc(b.size.height);
    renderer_->_setViewportSize(w, h);
    ZGLUnlockContext(context);
}

void VXKMV_Layer::_jitterRedisplay(ZGLContextObj) {
    // The flag steers the draw made by display() into its presentation branch. It has to be
    // cleared afterwards, or the next ordinary frame would be taken for a presentation.
    drawForJittering_ = true;
    display();
    drawForJittering_ = false;
}

void VXKMV_Layer::drawInZGLContext(ZGLContextObj c, ZGLPixelFormatObj, double layerTime, const LyTimeStamp* timeStamp) {
    if (!c) VXKMV_RAISE_ASSERT("zgl_ctx", "null argument");
    const bool presentation = drawForJittering_;
    // Taken before the locks: making the presentation copy may tell animation delegates.
    std::map<std::string, KsValue> sceneValues;
    if (!presentation) sceneValues = sceneParametersAtTime(timeStamp ? timeStamp->hostTime : KsClock::hostTime());
    if (c) ZGLLockContext(c);
    renderer_->lock();
    // Placed between the renderer and transaction locks to match the order in _jitter; reversing
    // it in one place could leave two threads waiting for each other. A presentation skips it,
    // since it would abort the very refinement it shows.
    if (!presentation) jittering_.stopJitteringIfNeeded();
    // Kept in a local so that the unlock at the end matches this decision even if the member
    // changes during the draw.
    const bool transactionLock = !rendersIntoMaterial_;
    if (transactionLock) VXKMV_Transaction::lock();
    bool systemTimeAnimation = false;
    {
        Ref<VXKMV_Scene> s = scene();
        TVXScene* ref = s ? s->sceneRef() : nullptr;
        std::optional<VXKMV_SceneLocker> sceneLock;
        if (ref) sceneLock.emplace(ref);
        TVXEngineContext* e = renderer_->engineContext();
        // The engine may have been left on another context, such as one created since, so each
        // draw points it at the one it was given.
        if (e && c) TVXRendererContextSetGLContext(VXTVX_EngineContextGetRendererContext(e), c);
        if (presentation) {
            if (e) {
                // Presentation mode covers just this draw. Time, scene values and dirty_ are left
                // alone in this branch.
                TVXFXSetJitteringPresentationMode(e, true);
                renderer_->drawInGLContext(c);
                TVXFXSetJitteringPresentationMode(e, false);
            }
        } else {
            systemTimeAnimation = hasSystemTimeAnimationRuning();
            // The layer's values of scene properties, the scene's own kept to be put back.
            std::vector<std::pair<Ref<TVXAnimationTarget>, KsValue>> saved;
            if (s)
                for (const auto& [key, value] : sceneValues) {
                    Ref<TVXAnimationTarget> target = s->targetForKey(key);
                    // Keys the scene has no target for are skipped, so saved lists exactly the
                    // targets that were written.
                    if (!target) continue;
                    saved.emplace_back(target, VXKMV_AnimationTargetGetValue(target.get()));
                    writeTarget(target.get(), value);
                }
            if (c) {
                _installViewport(c);
                const float* bg = renderer_->backgroundColorComponents();
                glClearColor(bg[0], bg[1], bg[2], bg[3]);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            renderer_->updateCurrentTimeWithSystemTime(layerTime);
            // The layer's own time offset applies to this frame only: the clock is moved directly
            // around the draw, under the renderer's lock, and put back after it.
            const double offset = timeOffset() - beginTime();
            // Read after the system-time update, which may move the clock. With a time offset of
            // 5, a begin time of 2 and a clock at 10, the frame is drawn at 13 and the clock
            // returns to 10.
            const double remembered = renderer_->currentTime();
            if (offset != 0) renderer_->_setCurrentTime(remembered + offset);
            renderer_->drawInGLContext(c);
            if (offset != 0) renderer_->_setCurrentTime(remembered);
            // Undone in reverse because two keys may reach the same property. If it is 1 and the
            // keys write 2 and then 3, the saved values are 1 and 2; restoring 2 first and 1 last
            // brings back the original.
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) writeTarget(it->first.get(), it->second);
            // Animations are asked about again, as the draw may have changed which ones run.
            if (autoAsyncMode_ && !renderer_->isPlaying() && !hasSystemTimeAnimationRuning())
                setAutoAsynchronous(false);
            // While a system-time animation runs the flag stays set, so the next frame is drawn
            // too.
            if (!systemTimeAnimation) dirty_ = false;
        }
    }
    if (transactionLock) VXKMV_Transaction::unlock();
    renderer_->unlock();
    if (c) ZGLUnlockContext(c);
    // Asked for once the locks taken above are released, because restartJittering may wait for
    // lock_ or for a finished thread. Presentations are left out, or each one shown would request
    // another refinement.
    if (!presentation && jittering_.isJitteringEnabled() && !renderer_->isPlaying() && !systemTimeAnimation)
        jittering_.restartJittering();
}

void VXKMV_Layer::__rendererWillRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    // The layer's delegate can be any object; one that does not implement the renderer callbacks,
    // or none at all, gives a null cast and is passed over.
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate_))
        d->rendererWillRenderScene(renderer_.get(), scene, time);
}

void VXKMV_Layer::__rendererDidRenderScene(VXKMV_Renderer*, VXKMV_Scene* scene, double time) {
    if (auto* d = dynamic_cast<VXKMV_SceneRendererDelegate*>(delegate_))
        d->rendererDidRenderScene(renderer_.get(), scene, time);
}

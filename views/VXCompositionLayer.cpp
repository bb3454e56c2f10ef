/*
 * Runs a patch through the OpenGL layer's callbacks. A pixel format request finds or makes a
 * shared context and counts the layer in, the context request after it starts the patch, and
 * releaseOpenGLContext stops the patch and counts the layer out. For each frame,
 * updateContentsForFrame queues animated input values, canDrawInZGLContext puts them on the ports
 * and asks whether to draw, and drawInZGLContext renders and puts the old values back. Separate
 * locks cover the shared context lists, the mouse and event state, and the queued values, while
 * port values are reached under the patch's graph lock.
 */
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
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyTransaction.h"
#include "render/VXRenderer.h"
#include "render/VXRootPorts.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPort.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"

// An object from this factory has no patch yet; initWithPatch or initWithCoder has to give it one
// before it can render.
KS_DEFINE_CLASS(VXCompositionLayer, LyOpenGLLayer,
                [] { return Ref<KsObject>(Ref<VXCompositionLayer>::adopt(new VXCompositionLayer())); })
KS_REGISTER_CLASS(VXCompositionLayer)

namespace {

// Both keys live in the context's user info, so the layer count travels with the context and is
// seen by every layer that shares it.
const char* const kLayerCountKey = ".VXCompositionLayers";
const char* const kRootContextKey = ".rootZGLContext";

// Guards the shared contexts and their counts.
std::mutex& renderingMutex() {
    // Not recursive: code that already holds it must call countOf, since layerCountForContext
    // would lock it a second time.
    static std::mutex m;
    return m;
}

// A shared context and the options it was made for.
struct Shared {
    // Weak, so this list never keeps a context alive; the layers' own references do that, and an
    // entry whose context has gone fails to lock.
    WeakRef<VXOpenGLContext> context;
    std::optional<KsDictionary> options;
};

// The shared contexts of layer classes that draw on a background thread, and of the others.
std::vector<Shared>& sharedContexts(bool background) {
    // Index 1 holds the background kind and 0 the other. The reference is to the live list, so the
    // caller keeps renderingMutex for as long as it uses it.
    static std::vector<Shared> sets[2];
    return sets[background ? 1 : 0];
}

// Expects renderingMutex to be held. A missing, zero or negative entry counts as 0, so a context
// that no layer has claimed yet needs no setup.
uint64_t countOf(const VXOpenGLContext* context) {
    std::optional<int64_t> n = const_cast<VXOpenGLContext*>(context)->userInfo().findInt(kLayerCountKey);
    return n && *n > 0 ? uint64_t(*n) : 0;
}

// Missing options and an empty dictionary count as equal, so a class that returns one can share a
// context with a class that returns the other.
bool sameOptions(const std::optional<KsDictionary>& a, const std::optional<KsDictionary>& b) {
    const bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a == *b;
}

}  // namespace

VXCompositionLayer::VXCompositionLayer() = default;

VXCompositionLayer::~VXCompositionLayer() {
    // A copy made by initWithLayer uses the same patch as its source, so stopping the patch and
    // dropping observers is left to the source layer.
    if (isCopy_) return;
    // The drawing thread stops before anything it uses goes; the context's release comes back
    // here while this class is still the layer's.
    releaseGLResources();
    observeInputs(false);
    releaseOpenGLContext();
}

Ref<VXCompositionLayer> VXCompositionLayer::makeWithFile(const std::string& path) {
    Ref<VXComposition> composition = VXComposition::compositionWithFile(path);
    return composition ? makeWithComposition(composition.get()) : nullptr;
}

// A given patch is used as it is and the composition is not asked for one. Both null cases are
// answered here because makeWithPatch would raise on a null patch.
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

// The patch has to be stored before setAsynchronous, because observeInputs does nothing while
// patch_ is null. With a timebase of 0 the layer ends up redrawing on input changes; with another
// value it is asynchronous.
void VXCompositionLayer::initWithPatch(VXPatch* patch) {
    if (!patch) GFThrowException(this, "initWithPatch:", KsGenericException, "Argument \"%s\" cannot be null", "patch");
    patch_ = Ref<VXPatch>(patch);
    aspectRatio_ = DySizeMake(1, 1);
    // A composition that does not depend on time draws only when asked to.
    setAsynchronous(patch->timebase() != 0);
}

Ref<LyLayer> VXCompositionLayer::makeLayerOfSameClass() const { return Ref<LyLayer>::adopt(new VXCompositionLayer()); }

// Only the patch and the ratio carry over. The copy gets no context, composition, event or
// observers, and isCopy_ keeps its destructor from touching the shared patch.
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
    // Written as a negated "greater than" so that a NaN quotient raises too; the height test comes
    // first to keep a zero out of the division.
    if (!(ratio.height != 0 && ratio.width / ratio.height > 0.0))
        GFThrowException(this, "setRenderingAspectRatio:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "ratio", "(ratio.width / ratio.height) > 0.0");
    // Compares the sides and not the quotient: going from 16 by 9 to 32 by 18 still asks for a
    // redraw.
    if (ratio.width == aspectRatio_.width && ratio.height == aspectRatio_.height) return;
    aspectRatio_ = ratio;
    setNeedsDisplay();
}

// The host sets these on its thread while frames may be drawn on the layer's.
void VXCompositionLayer::setMouseLocation(DyPoint location) {
    std::lock_guard<std::mutex> g(inputLock_);
    mouseLocation_ = location;
}
DyPoint VXCompositionLayer::mouseLocation() const {
    std::lock_guard<std::mutex> g(inputLock_);
    return mouseLocation_;
}
void VXCompositionLayer::setEvent(KsEvent* event) {
    std::lock_guard<std::mutex> g(inputLock_);
    event_ = Ref<KsEvent>(event);
}
KsEvent* VXCompositionLayer::event() const {
    std::lock_guard<std::mutex> g(inputLock_);
    return event_.get();
}

// A layer made by makeWithPatch has no composition, so this and the two key lists answer nothing
// even when the patch publishes ports.
std::optional<KsDictionary> VXCompositionLayer::attributes() const {
    return composition_ ? composition_->attributes() : std::nullopt;
}
std::optional<KsArray> VXCompositionLayer::inputKeys() const {
    return composition_ ? composition_->inputKeys() : std::nullopt;
}
std::optional<KsArray> VXCompositionLayer::outputKeys() const {
    return composition_ ? composition_->outputKeys() : std::nullopt;
}

bool VXCompositionLayer::setValueForInputKey(const KsValue& value, const std::string& key) {
    return VXRootSetValueForInputKey(patch_.get(), value, key);
}

KsValue VXCompositionLayer::valueForInputKey(const std::string& key) const {
    // The last argument selects the published inputs when true and the outputs when false, as in
    // the next method.
    return VXRootValueForKey(this, "valueForInputKey:", patch_.get(), key, true);
}

KsValue VXCompositionLayer::valueForOutputKey(const std::string& key) const {
    return VXRootValueForKey(this, "valueForOutputKey:", patch_.get(), key, false);
}

// An empty type means the port's own value with no conversion. Otherwise renderingMutex is taken
// before the graph lock; code that needs both must keep that order or two threads can block each
// other.
KsValue VXCompositionLayer::valueForOutputKeyOfType(const std::string& key, const std::string& type) const {
    if (type.empty()) return valueForOutputKey(key);
    VXPort* port = VXRootPortForKeyOrRaise(this, "valueForOutputKey:ofType:", patch_.get(), key, false);
    // Conversions share the context's image manager with the other layers on it.
    std::lock_guard<std::mutex> g(renderingMutex());
    GFGraphLockScope lock(patch_.get());
    return VXGetPortValue(port, type, context_.get());
}

// The dictionary belongs to the shared context: what one layer writes, the others on that context
// read. It also holds the layer count, so clearing it would break the sharing.
KsDictionary* VXCompositionLayer::userInfo() const { return context_ ? &context_->userInfo() : nullptr; }

KsDictionary VXCompositionLayer::propertyListFromInputValues() const {
    return VXSavePatchInputParameters(patch_.get());
}

bool VXCompositionLayer::setInputValuesWithPropertyList(const KsDictionary& values) {
    return VXRestorePatchInputParameters(patch_.get(), values);
}

// observingInputs_ pairs each registration with one removal, so repeated calls with the same
// argument do nothing.
void VXCompositionLayer::observeInputs(bool observe) {
    if (observingInputs_ == observe || !patch_) return;
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    for (GFPort* port : patch_->inputPorts()) {
        // A published input changes on itself or on the port it stands for.
        for (GFPort* source : {port, port->originalPort()}) {
            if (!source || (source != port && source == port->originalPort() && source == port)) continue;
            if (observe)
                center.addObserver(this, std::string(GFStateDidChangeNotification), source,
                                   [this](const KsNotification&) {
                                       // Applying and restoring animated values also changes the
                                       // ports. Without this test every animated frame would ask
                                       // for another one.
                                       if (!valuesApplied_) setNeedsDisplay();
                                   });
            else
                center.removeObserver(this, std::string(GFStateDidChangeNotification), source);
        }
    }
    observingInputs_ = observe;
}

// Observers are dropped first and return only for a layer that draws on request and whose class
// redisplays automatically. The final setNeedsDisplay gets a frame drawn in the new mode without
// waiting for an input to change.
void VXCompositionLayer::setAsynchronous(bool asynchronous) {
    observeInputs(false);
    LyOpenGLLayer::setAsynchronous(asynchronous);
    if (!asynchronous && automaticRedisplay()) observeInputs(true);
    setNeedsDisplay();
}

// Location and event are read under one lock, so they belong to the same moment. The optional out
// parameter tells the drawing code exactly which event it was given, so that it can clear that one
// and no newer one.
KsDictionary VXCompositionLayer::frameArguments(Ref<KsEvent>* event) const {
    std::lock_guard<std::mutex> g(inputLock_);
    KsDictionary arguments;
    arguments.set(VXRuntimeMouseLocationKey, KsValue::point(mouseLocation_.x, mouseLocation_.y));
    if (event_) arguments.set(VXRuntimeEventKey, KsValue(event_));
    if (event) *event = event_;
    return arguments;
}

// For "patch.Radius.value", 18 characters long, 6 are cut from each end and the port "Radius" is
// looked up. "patch..value" has 12 characters, no more than prefix and suffix together, and gives
// null. Dots inside the name are kept: "patch.a.b.value" looks up "a.b".
VXPort* VXCompositionLayer::parameterPort(const std::string& key) const {
    static const std::string prefix = "patch.", suffix = ".value";
    if (!patch_ || key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return nullptr;
    return VXRootPortForKey(patch_.get(), key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()), true);
}

// Only the starting value is set, read from the port, so this has to run before the port takes the
// new value. Keys that name no input, and classes without implicit parameter animations, get the
// base class's action.
Ref<KsObject> VXCompositionLayer::actionForKey(const std::string& key) {
    VXPort* port = implicitParameterAnimations() ? parameterPort(key) : nullptr;
    if (!port) return LyOpenGLLayer::actionForKey(key);
    Ref<LyBasicAnimation> animation = LyBasicAnimation::animationWithKeyPath(key);
    {
        GFGraphLockScope lock(patch_.get());
        animation->setFromValue(port->value());
    }
    animation->setDuration(LyTransaction::animationDuration());
    animation->setTimingFunction(LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault));
    return animation;
}

void VXCompositionLayer::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    // The action is asked for first, while the input still holds its value.
    LyOpenGLLayer::setValueForUndefinedKey(value, key);
    if (VXPort* port = parameterPort(key)) {
        GFGraphLockScope lock(patch_.get());
        port->setValue(value);
    }
}

// The layer's own value comes first and the port is only the fallback. A presentation copy shares
// the live patch, so asking the port first would give the input's current value in place of the
// animated one.
KsValue VXCompositionLayer::valueForUndefinedKey(const std::string& key) const {
    KsValue v = LyOpenGLLayer::valueForUndefinedKey(key);
    if (!v.isNull()) return v;
    if (VXPort* port = parameterPort(key)) {
        GFGraphLockScope lock(patch_.get());
        return port->value();
    }
    return v;
}

bool VXCompositionLayer::hasParameterAnimations() const {
    for (const std::string& key : animationKeys())
        if (parameterPort(key)) return true;
    return false;
}

// While the patch is paused, canDrawInZGLContext refuses every frame, so a pause made here has to
// be undone when the layer is visible again.
void VXCompositionLayer::layerDidBecomeVisible(bool visible) {
    LyOpenGLLayer::layerDidBecomeVisible(visible);
    if (drawsOnBackgroundThread() || !patch_ || !patch_->isRendering()) return;
    if (visible) {
        if (patch_->isPausedRendering()) patch_->resumeRendering();
    } else {
        patch_->pauseRendering();
    }
}

void VXCompositionLayer::updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) {
    if (hasParameterAnimations()) {
        // The values of the frame, from a presentation copy (which also retires ended animations).
        Ref<LyLayer> presentation = presentationLayerAtTime(hostTime);
        std::vector<std::pair<Ref<VXPort>, KsValue>> values;
        for (const std::string& key : animationKeys())
            if (VXPort* port = parameterPort(key))
                values.emplace_back(Ref<VXPort>(port), presentation->valueForKey(key));
        {
            std::lock_guard<std::mutex> g(valuesLock_);
            // Replaces whatever is queued: if an earlier frame was never drawn, its values are
            // dropped and the newest ones win.
            pendingValues_ = std::move(values);
        }
        // A layer that is not asynchronous draws only on request, so each animated frame asks for
        // itself. This and the queued values come before the base class handles the frame, so that
        // it already sees both.
        setNeedsDisplay();
    }
    LyOpenGLLayer::updateContentsForFrame(hostTime, timeStamp);
}

// While an input is animated the answer is the present time, meaning that a new frame is wanted at
// once, whatever the base class would have said.
double VXCompositionLayer::nextContentsTime(double hostTime) const {
    return hasParameterAnimations() ? hostTime : LyOpenGLLayer::nextContentsTime(hostTime);
}

void VXCompositionLayer::applyParameterValues() {
    std::vector<std::pair<Ref<VXPort>, KsValue>> values;
    {
        std::lock_guard<std::mutex> g(valuesLock_);
        // The swap empties the queue, so each set of values is applied once, and it releases
        // valuesLock_ before the graph lock is taken.
        values.swap(pendingValues_);
    }
    if (values.empty()) return;
    // Set before the first port changes, because the observer in observeInputs reads it while the
    // changes are announced.
    valuesApplied_ = true;
    GFGraphLockScope lock(patch_.get());
    for (auto& [port, value] : values) {
        savedValues_.emplace_back(port, port->value());
        port->setValue(value);
    }
}

void VXCompositionLayer::restoreParameterValues() {
    if (!valuesApplied_) return;
    {
        GFGraphLockScope lock(patch_.get());
        // Goes backwards so that a port listed twice gets its true value back. If it held 1 and
        // was given 5 and then 7, the saved values are 1 and 5; restoring 5 and then 1 ends at 1,
        // where the forward order would leave 5.
        for (auto it = savedValues_.rbegin(); it != savedValues_.rend(); ++it) it->first->setValue(it->second);
    }
    savedValues_.clear();
    // Cleared only after the ports are restored, so that the restoring itself does not ask for a
    // redraw.
    valuesApplied_ = false;
}

// With a next execution time of 2.5, a frame at 2.4 is declined and one at 2.5 is drawn.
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
    // Kept for copyZGLContextForPixelFormat, which needs it to choose the virtual screen.
    displayMask_ = mask;
    std::optional<KsDictionary> options = defaultRenderingOptions();
    if (context_ || patch_->isRendering())
        GFThrowException(this, "copyZGLPixelFormatForDisplayMask:", KsInternalInconsistencyException,
                         "Inconsistent state");
    const bool background = drawsOnBackgroundThread();
    // Held from the search to the registration, so two layers asking at the same moment cannot
    // each make a context for the same options.
    std::lock_guard<std::mutex> g(renderingMutex());
    if (!background) {
        // The mark is added before the search because the stored options carry it too; comparing
        // unmarked options would never find a match.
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
        // Nothing has been listed or counted yet, so this failure leaves no state to undo.
        if (!found || !found->openGLContext()) return nullptr;
        found->setOutputImageKey(std::string(VXCompositionOutputImageKey));
        found->userInfo().set(kRootContextKey, KsValue::pointer(found->openGLContext()->ZGLContext()));
        // Entries whose context has gone are removed whenever a new one is added, which keeps the
        // list from growing.
        set.erase(std::remove_if(set.begin(), set.end(), [](const Shared& w) { return !w.context.lock(); }), set.end());
        set.push_back({WeakRef<VXOpenGLContext>(found), options});
    }
    // Counts this layer in, for example from 2 to 3. Setting context_ next is what lets
    // releaseOpenGLContext count it out again, so the two belong together.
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
        // Stays -1 when no virtual screen matches, and the context then keeps the one it has. With
        // a display mask of 2 and screens whose masks are 1 and 2, the second screen, index 1, is
        // chosen and the loop ends.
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
        // Taken after the last raise above, so that no exception there leaves the context locked.
        // It stays locked past the end of this block, so that no other layer uses the shared
        // context between the choice of screen and the start of the patch.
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
        // Gives back the count taken with the pixel format; the platform context has been unlocked
        // by now.
        releaseOpenGLContext();
        return nullptr;
    }
    return Ref<ZGLContext>(platform);
}

void VXCompositionLayer::releaseOpenGLContext() {
    // This is reached from the destructor, the release callback and a failed start. Once context_
    // is null, further calls do nothing, so a layer is never counted out twice.
    if (!context_) return;
    // The patch stops while context_ is still held and its platform context is locked, as other
    // layers may be drawing on it.
    if (patch_->isRendering()) {
        ZGLContextObj platform = context_->openGLContext()->ZGLContext();
        ZGLLockContext(platform);
        patch_->stopRendering();
        ZGLUnlockContext(platform);
    }
    {
        std::lock_guard<std::mutex> g(renderingMutex());
        const uint64_t n = countOf(context_.get());
        // The last layer, with a count of 1 or 0, removes the count and takes the context off both
        // lists, so no later layer can pick it up. With a count of 3, only the number changes, to
        // 2.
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
    // Applied before the patch is asked, so that its answer takes the animated inputs into
    // account.
    applyParameterValues();
    bool answer = false;
    try {
        answer = needsRender(layerTime, frameArguments());
    } catch (const KsException& e) {
        GFLog("%@: Can Render failed at time %fs (%@)", description(), layerTime, e.reason());
    }
    // After a yes the values stay on the ports for drawInZGLContext, which restores them. After a
    // no, or an exception, no draw follows, so they go back here.
    if (!answer) restoreParameterValues();
    return answer;
}

void VXCompositionLayer::drawInZGLContext(ZGLContextObj, ZGLPixelFormatObj, double layerTime, const LyTimeStamp*) {
    if (backgroundColor()) glClear(GL_DEPTH_BUFFER_BIT);
    const double ratio = aspectRatio_.width / aspectRatio_.height;
    GLint viewport[4] = {0, 0, 0, 0}, scissor[4] = {0, 0, 0, 0}, box[4] = {0, 0, 0, 0};
    GLboolean scissorWasOn = GL_FALSE;
    // A ratio of 1, the default, means filling the whole viewport, not drawing in a square box.
    if (ratio != 1) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);
        DyRect r = VXComputeAspectRatioBounds(DyRectMake(viewport[0], viewport[1], viewport[2], viewport[3]), ratio);
        box[0] = GLint(r.origin.x);
        box[1] = GLint(r.origin.y);
        box[2] = GLint(r.size.width);
        box[3] = GLint(r.size.height);
        glViewport(box[0], box[1], box[2], box[3]);
        glScissor(box[0], box[1], box[2], box[3]);
        // glClear ignores the viewport and obeys only the scissor box, so both are set to keep the
        // composition's clears out of the bars.
        glEnable(GL_SCISSOR_TEST);
    }
    if (patch_->isRendering() && !patch_->isPausedRendering()) {
        try {
            Ref<KsEvent> handed;
            const KsDictionary arguments = frameArguments(&handed);
            // An event reaches one drawn frame; one set meanwhile waits for the next.
            if (handed) {
                std::lock_guard<std::mutex> g(inputLock_);
                if (event_ == handed) event_ = nullptr;
            }
            // The event has already been cleared, so a frame that fails here does not pass it on
            // to the next one.
            if (!renderAtTime(layerTime, arguments)) {
                GFLog("%@: Render failed at time %fs", description(), layerTime);
                glClearColor(1, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        } catch (const KsException& e) {
            GFLog("%@: Render failed at time %fs (%@)", description(), layerTime, e.reason());
        }
    }
    // Placed after the try block so that the inputs get their values back whether the frame was
    // drawn, failed or raised.
    restoreParameterValues();
    if (ratio != 1) {
        // The composition may have drawn outside the box (its context sets up its own viewport and
        // scissor box): the bars are cleared again around it.
        const GLint bars[4][4] = {
            {viewport[0], viewport[1], viewport[2], box[1] - viewport[1]},
            {viewport[0], box[1] + box[3], viewport[2], viewport[1] + viewport[3] - box[1] - box[3]},
            {viewport[0], box[1], box[0] - viewport[0], box[3]},
            {box[0] + box[2], box[1], viewport[0] + viewport[2] - box[0] - box[2], box[3]},
        };
        glEnable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        for (const GLint* bar : bars) {
            // A bar of no size has nothing to clear, and glScissor reports an error for a negative
            // width or height.
            if (bar[2] <= 0 || bar[3] <= 0) continue;
            glScissor(bar[0], bar[1], bar[2], bar[3]);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // The scissor test, scissor box and viewport return to what they were, since the context
        // is shared with other layers.
        if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    }
    glFlush();
}

void VXCompositionLayer::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArgumentException, "Only supports KsKeyedArchiver coders");
    // Fetched before the base class encodes, so a layer without a composition raises before
    // anything has been written.
    std::optional<KsDictionary> dictionary = composition_ ? composition_->composition() : std::nullopt;
    if (!dictionary) GFThrowException(this, "encodeWithCoder:", KsInternalInconsistencyException, "Inconsistent state");
    LyOpenGLLayer::encodeWithCoder(coder);
    coder.encodeObject(KsValue(*dictionary), "composition");
    coder.encodeSize(aspectRatio_.width, aspectRatio_.height, "aspectRatio");
}

Ref<KsObject> VXCompositionLayer::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArgumentException,
                         "Only supports KsKeyedUnarchiver decoders");
    if (!LyOpenGLLayer::initWithCoder(coder)) return nullptr;
    KsValue dictionary = coder.decodeObjectForKey("composition");
    // A composition is a property list; an object inside it could even be this layer, which would
    // then hold itself.
    const KsDictionary* d = dictionary.getIfDictionary();
    if (!d || !dictionary.isPropertyList()) return nullptr;
    Ref<VXComposition> composition = VXComposition::initWithComposition(d);
    Ref<VXPatch> root = composition ? composition->patch() : nullptr;
    if (!root) return nullptr;
    // An archive without "aspectRatio" gets 1 by 1, which fills the viewport.
    DySize ratio{1, 1};
    if (coder.containsValueForKey("aspectRatio")) {
        KsBoxed r = coder.decodeSizeForKey("aspectRatio");
        ratio = DySizeMake(r.v[0], r.v[1]);
    }
    // Each side is tested, not just the quotient. The finite test is needed because infinity would
    // pass as greater than 0.
    if (!(std::isfinite(ratio.width) && std::isfinite(ratio.height) && ratio.width > 0 && ratio.height > 0))
        return nullptr;
    composition_ = composition;
    initWithPatch(root.get());
    // Comes after initWithPatch, which sets the ratio back to 1 by 1. The fields are assigned only
    // once every check has passed.
    aspectRatio_ = ratio;
    return Ref<KsObject>(this);
}

// encodeWithCoder raises for a layer made from a patch alone; here that becomes an empty result,
// so callers need no try block.
std::optional<KsBytes> VXCompositionLayerArchivedData(const VXCompositionLayer* layer) {
    if (!layer) return std::nullopt;
    try {
        return KsKeyedArchiver::archivedDataWithRootObject(
            KsValue(Ref<VXCompositionLayer>(const_cast<VXCompositionLayer*>(layer))));
    } catch (const KsException&) {
        return std::nullopt;
    }
}

Ref<VXCompositionLayer> VXCompositionLayerUnarchive(const KsBytes& data) {
    Ref<KsError> error;
    std::optional<KsValue> v = KsKeyedUnarchiver::unarchiveObjectWithData(
        std::span<const uint8_t>(data.data(), data.size()), {VXCompositionLayer::staticClass()}, &error);
    if (!v) return nullptr;
    // A root object that is not a VXCompositionLayer gives null here.
    return Ref<VXCompositionLayer>(v->getIfObject<VXCompositionLayer>());
}

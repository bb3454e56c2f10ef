/*
 * Holds the geometry, colour space and hints that patches are rendered with, and finds or creates
 * the image manager that contexts with the same root and equal options share. The geometry setters
 * store an input and call updateDimensions(), which derives the clean frame and full bounds that
 * the rectangle conversions and render states rely on. The rendering phases pass through to the
 * base context and make the image and stream managers reclaim resources around it. Pushing a
 * render state saves the geometry and reports what changed since that state was last pushed;
 * popping puts the saved geometry back.
 */
#include "render/VXGraphicsContext.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "render/VXEventManager.h"
#include "render/VXZGLContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXPort.h"

KS_DEFINE_CLASS(VXGraphicsContext, VXContext, nullptr)
KS_DEFINE_CLASS(VXGraphicsRenderState, VXRenderState, ksFactory<VXGraphicsRenderState>())

VXGraphicsRenderState::VXGraphicsRenderState() = default;
VXGraphicsRenderState::~VXGraphicsRenderState() = default;

namespace {

// Folds every rectangle without a positive width and height into one zero rectangle, so that the
// setters' equality tests treat all empty inputs alike. The negated comparisons also catch NaN:
// {{5, 5}, {NaN, 10}} becomes {{0, 0}, {0, 0}}.
DyRect emptyToZero(const DyRect& r) {
    if (!(r.size.width > 0) || !(r.size.height > 0)) return DyRectMake(0, 0, 0, 0);
    return r;
}
bool isEmptyRect(const DyRect& r) { return !(r.size.width > 0) || !(r.size.height > 0); }

std::string rectText(const DyRect& r) {
    return KsFormat("{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Image managers shared by root context and options; held weakly so that a manager nobody uses
// any more goes away with its contexts.
struct SharedManager {
    // Compared by address only. An entry whose manager is gone is erased before its root is looked
    // at, so a later context at the same address cannot match it.
    const VXZGLContext* root;
    // Without a value when the caller passed null, which compares equal to an empty dictionary.
    std::optional<KsDictionary> options;
    WeakRef<VXImageManager> manager;
};
// Built on first call. VXCreateUniqueImageManager() reads and changes the list only while it holds
// the node manager lock.
std::vector<SharedManager>& sharedManagers() {
    static std::vector<SharedManager> list;
    return list;
}

}  // namespace

// Keeps the full keys, prefix included. When nothing matches, the result has no value rather than
// being an empty dictionary, so the callers pass null on.
std::optional<KsDictionary> VXTrimOptionsToDomain(const KsDictionary* options, const std::string& prefix) {
    if (!options) return std::nullopt;
    std::optional<KsDictionary> result;
    for (const auto& [key, value] : *options) {
        // Searching backwards from position 0 can only match at the start of the key, which makes
        // this a prefix test.
        if (key.rfind(prefix, 0) != 0) continue;
        if (!result) result.emplace();
        result->set(key, value);
    }
    return result;
}

bool VXEqualOptionDictionaries(const KsDictionary* a, const KsDictionary* b) {
    if (a == b) return true;
    if (a && b) return *a == *b;
    // Reached only when at least one side is null, so the sizes agree only when the other side is
    // empty.
    return (a ? a->size() : 0) == (b ? b->size() : 0);
}

// Returns the live manager listed for this root and equal options, or makes and lists a new one.
// Null comes back for a null root or when the manager cannot be made.
Ref<VXImageManager> VXCreateUniqueImageManager(VXZGLContext* root, const KsDictionary* options) {
    if (!root) return nullptr;
    GFNodeManager::lock();
    std::vector<SharedManager>& list = sharedManagers();
    Ref<VXImageManager> found;
    for (auto it = list.begin(); it != list.end();) {
        // The strong reference keeps the manager alive from the test below until it is returned or
        // passed over.
        Ref<VXImageManager> m = it->manager.lock();
        if (!m) {
            it = list.erase(it);
            continue;
        }
        // The loop does not stop at a match: it goes on to erase the remaining dead entries, and
        // the test on `found` keeps the first match.
        if (!found && it->root == root && VXEqualOptionDictionaries(it->options ? &*it->options : nullptr, options))
            found = m;
        ++it;
    }
    // Creation happens under the same lock as the search, so two callers asking for the same
    // options cannot both miss and make two managers. A failed creation is not listed, and the
    // next call tries again.
    if (!found) {
        found = VXImageManager::makeWithOpenGLContext(root, options);
        if (found)
            list.push_back(SharedManager{root, options ? std::optional<KsDictionary>(*options) : std::nullopt,
                                         WeakRef<VXImageManager>(found)});
    }
    GFNodeManager::unlock();
    return found;
}

// ---- construction ----

VXGraphicsContext::VXGraphicsContext(VXImageManager* manager, const KsDictionary* options) : VXContext(options) {
    if (!manager)
        GFThrowException(this, "initWithImageManager:options:", KsGenericException, "Argument \"%s\" cannot be null",
                         "manager");
    imageManager_ = Ref<VXImageManager>(manager);
    // Balanced by unregisterClient() in invalidate() or, if that was not called, in the
    // destructor.
    imageManager_->registerClient(this);
    colorSpace_ = Ref<DyColorSpace>(VXGetIndexedColorSpace(2));
    updateOptions();
    eventManager_ = makeRef<VXEventManager>();
}

namespace {
// Atomic, so the factory can be installed on one thread while another asks for a stream manager.
std::atomic<VXContextStreamManagerFactory> streamManagerFactory{nullptr};
}  // namespace

VXContextStreamManager::~VXContextStreamManager() = default;

void VXGraphicsContextSetStreamManagerFactory(VXContextStreamManagerFactory factory) {
    streamManagerFactory.store(factory);
}

VXGraphicsContext::~VXGraphicsContext() {
    // Purged while the image manager that the streams were made with is still held and this
    // context is still its client.
    if (auto* streams = dynamic_cast<VXContextStreamManager*>(streamManager_.get())) streams->purgeResources();
    // Null after invalidate(), which has already unregistered the context.
    if (imageManager_) imageManager_->unregisterClient(this);
}

// Creates the stream manager on first request and keeps it. With no factory installed it returns
// null and looks again at the next call.
KsObject* VXGraphicsContext::streamManager() {
    if (!streamManager_ && imageManager_) {
        // The streams layer installs its factory when its classes are registered.
        if (!streamManagerFactory.load()) KsClass::named("VXStreamManager");
        // Loaded once into a local, so the pointer tested is the pointer called.
        if (VXContextStreamManagerFactory factory = streamManagerFactory.load())
            streamManager_ = factory(imageManager_.get());
    }
    return streamManager_.get();
}

void VXGraphicsContext::reclaimStreamResources() {
    // Reads the field instead of calling streamManager(), so reclaiming never creates a manager
    // just to clean it. The cast of a null pointer gives null and skips the call.
    if (auto* streams = dynamic_cast<VXContextStreamManager*>(streamManager_.get())) streams->reclaimResources();
}

// Splits the options by prefix: "zglContext." keys select the root context and "imageManager."
// keys the manager, while the new context receives them all. Null is returned as soon as the root
// or the manager cannot be had.
Ref<VXGraphicsContext> VXGraphicsContext::makeWithOptions(const KsDictionary* options) {
    if (options && options->empty()) options = nullptr;
    std::optional<KsDictionary> zgl = VXTrimOptionsToDomain(options, "zglContext.");
    Ref<VXZGLContext> root = VXZGLContext::createUniqueContextWithOptions(zgl ? &*zgl : nullptr);
    if (!root) return nullptr;
    std::optional<KsDictionary> im = VXTrimOptionsToDomain(options, "imageManager.");
    Ref<VXImageManager> manager = VXCreateUniqueImageManager(root.get(), im ? &*im : nullptr);
    if (!manager) return nullptr;
    Ref<VXGraphicsContext> context = makeRef<VXGraphicsContext>(manager.get(), options);
    context->colorSpace_ = context->defaultColorSpace();
    if (GFDebuggingLevel() & 2)
        GFLog("Creating shared %@ for %@ with options:\n%@", context->description(), manager->description(),
              options ? KsValue(*options).description() : std::string("(null)"));
    return context;
}

KsClass* VXGraphicsContext::renderStateClass() const { return VXGraphicsRenderState::staticClass(); }
Ref<DyColorSpace> VXGraphicsContext::defaultColorSpace() const { return Ref<DyColorSpace>(VXGetIndexedColorSpace(2)); }

std::string VXGraphicsContext::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}

void VXGraphicsContext::checkValid(const char* selector) const {
    if (!isValid()) GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
}

// Rebuilds the dictionary from nothing, so a hint set back to 0 disappears from it. With quality 1
// and caching mode 0 it holds one key; with both at 0 there is no dictionary at all.
void VXGraphicsContext::updateOptions() {
    defaultOptions_.reset();
    KsDictionary d;
    if (quality_ != 0) d.set("imageManager.hint.quality", KsValue(int64_t(quality_)));
    if (cachingMode_ != 0) d.set("imageManager.hint.cachingMode", KsValue(int64_t(cachingMode_)));
    if (!d.empty()) defaultOptions_ = std::move(d);
}

// ---- setters ----

void VXGraphicsContext::setQualityHint(int32_t quality) {
    // The range is tested before the validity of the context, so a bad argument is reported first.
    if (quality < -1 || quality > 1)
        GFThrowException(this, "setQualityHint:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "quality",
                         "(quality == kVXImageManagerQuality_Low) || (quality == kVXImageManagerQuality_Normal) || "
                         "(quality == kVXImageManagerQuality_High)");
    checkValid("setQualityHint:");
    if (quality == quality_) return;
    quality_ = quality;
    updateOptions();
}

void VXGraphicsContext::setCachingModeHint(int32_t mode) {
    if (mode < -1 || mode > 2)
        GFThrowException(this, "setCachingModeHint:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "mode", "(mode >= -1) && (mode <= 2)");
    if (mode == cachingMode_) return;
    cachingMode_ = mode;
    updateOptions();
}

void VXGraphicsContext::setColorSpace(DyColorSpace* colorSpace) {
    if (!colorSpace)
        GFThrowException(this, "setColorSpace:", KsGenericException, "Argument \"%s\" cannot be null", "colorSpace");
    checkValid("setColorSpace:");
    // Compared by content: an equal colour space in another object is not adopted, and the object
    // already held stays.
    if (colorSpace_ && DyColorSpaceEqualToColorSpace(colorSpace_.get(), colorSpace)) return;
    colorSpace_ = Ref<DyColorSpace>(colorSpace);
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting colorspace to %@", description(), colorSpace->name());
}

void VXGraphicsContext::setFrame(const DyRect& frame) {
    checkValid("setFrame:");
    DyRect r = emptyToZero(frame);
    if (r == fullFrame_) return;
    fullFrame_ = r;
    updateDimensions();
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting frame to %@", description(), rectText(r));
}

// An empty aperture means none is set, and the clean frame then equals the full frame.
void VXGraphicsContext::setCleanAperture(const DyRect& aperture) {
    checkValid("setCleanAperture:");
    DyRect r = emptyToZero(aperture);
    if (r == cleanAperture_) return;
    cleanAperture_ = r;
    updateDimensions();
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting clean aperture to %@", description(), rectText(r));
}

void VXGraphicsContext::setBounds(const DyRect& bounds) {
    checkValid("setBounds:");
    DyRect r = emptyToZero(bounds);
    if (!isEmptyRect(r)) {
        const double h = r.size.height;
        // Scales the height by the pixel aspect ratio around the vertical centre and leaves the
        // width alone. With a ratio of 2 / 1, bounds {{-1, -1}, {2, 2}} get height 1 * 2 / 2 = 1
        // and origin y -1 - (1 - 2) / 2 = -0.5, still centred on 0.
        const double corrected = pixelAspectRatio_.height * h / pixelAspectRatio_.width;
        r.origin.y -= (corrected - h) / 2;
        r.size.height = corrected;
    }
    // The corrected rectangle is compared, since that is what is stored.
    if (r == cleanBounds_) return;
    cleanBounds_ = r;
    updateDimensions();
    if (GFDebuggingLevel() & 8) GFLog("%@: Setting bounds to %@", description(), rectText(r));
}

void VXGraphicsContext::setPixelAspectRatio(const DySize& ratio) {
    // Both sides finite and positive: a zero height would pass a plain ratio test as +inf and give
    // zero or infinite bounds later.
    if (!(ratio.width > 0) || !(ratio.height > 0) || !std::isfinite(ratio.width) || !std::isfinite(ratio.height) ||
        !(ratio.width / ratio.height > 0.0) || !std::isfinite(ratio.width / ratio.height))
        GFThrowException(this, "setPixelAspectRatio:", KsGenericException, "Argument \"%s\" does not verify \"%s\"",
                         "aspectRatio", "aspectRatio.width / aspectRatio.height > 0.0");
    checkValid("setPixelAspectRatio:");
    if (ratio == pixelAspectRatio_) return;
    // Only setBounds() reads the ratio to correct a height; updateDimensions() does not. Bounds
    // already stored keep their correction, so set the ratio before the bounds.
    pixelAspectRatio_ = ratio;
    updateDimensions();
    if (GFDebuggingLevel() & 8)
        GFLog("%@: Setting pixel aspect ratio to %.1f / %.1f", description(), ratio.width, ratio.height);
}

// Must run after each change of the full frame, the aperture or the clean bounds. The clean bounds
// cover the aperture, and the full bounds extend them at the same scale to the full frame. With
// frame {{0, 0}, {100, 100}}, aperture {{10, 10}, {80, 80}} and clean bounds {{-1, -1}, {2, 2}},
// the full width is 2 * 100 / 80 = 2.5 and the origin x is -1 - 10 * 2 / 80 = -1.25.
void VXGraphicsContext::updateDimensions() {
    if (isEmptyRect(cleanAperture_)) {
        cleanFrame_ = fullFrame_;
        fullBounds_ = cleanBounds_;
        return;
    }
    // The aperture is not empty here, so the divisions below have positive divisors.
    cleanFrame_ = cleanAperture_;
    const DyRect& cf = cleanFrame_;
    const DyRect& cb = cleanBounds_;
    fullBounds_.size.width = cb.size.width * fullFrame_.size.width / cf.size.width;
    fullBounds_.size.height = cb.size.height * fullFrame_.size.height / cf.size.height;
    fullBounds_.origin.x = cb.origin.x - (cf.origin.x - fullFrame_.origin.x) * cb.size.width / cf.size.width;
    fullBounds_.origin.y = cb.origin.y - (cf.origin.y - fullFrame_.origin.y) * cb.size.height / cf.size.height;
}

// Maps linearly from clean frame to clean bounds. With frame {{0, 0}, {100, 100}} and bounds {{-1,
// -1}, {2, 2}}, the point (50, 50) becomes (0, 0) and a width of 10 becomes 0.2. The frame's sides
// are divisors, so both must be non-zero.
DyRect VXGraphicsContext::convertRectFromFrameToBounds(const DyRect& r) const {
    const DyRect& f = cleanFrame_;
    const DyRect& b = cleanBounds_;
    return DyRectMake((r.origin.x - f.origin.x) / f.size.width * b.size.width + b.origin.x,
                      (r.origin.y - f.origin.y) / f.size.height * b.size.height + b.origin.y,
                      r.size.width / f.size.width * b.size.width, r.size.height / f.size.height * b.size.height);
}

// The inverse mapping, in which the sides of the clean bounds are the divisors and must be
// non-zero.
DyRect VXGraphicsContext::convertRectFromBoundsToFrame(const DyRect& r) const {
    const DyRect& f = cleanFrame_;
    const DyRect& b = cleanBounds_;
    return DyRectMake((r.origin.x - b.origin.x) / b.size.width * f.size.width + f.origin.x,
                      (r.origin.y - b.origin.y) / b.size.height * f.size.height + f.origin.y,
                      r.size.width / b.size.width * f.size.width, r.size.height / b.size.height * f.size.height);
}

// ---- phases ----

bool VXGraphicsContext::startRenderingPatch(VXPatch* patch, const KsDictionary* options) {
    if (!isValid()) return false;
    // Nothing is reclaimed when the base class refuses the start.
    if (!VXContext::startRenderingPatch(patch, options)) return false;
    if (imageManager_) imageManager_->reclaimResources();
    reclaimStreamResources();
    return true;
}

void VXGraphicsContext::pauseRenderingPatch(VXPatch* patch) {
    // Pausing, resuming and stopping reclaim before the base class acts, whereas starting does so
    // afterwards.
    if (imageManager_) imageManager_->reclaimResources();
    reclaimStreamResources();
    VXContext::pauseRenderingPatch(patch);
}

void VXGraphicsContext::resumeRenderingPatch(VXPatch* patch) {
    if (imageManager_) imageManager_->reclaimResources();
    reclaimStreamResources();
    VXContext::resumeRenderingPatch(patch);
}

void VXGraphicsContext::stopRenderingPatch(VXPatch* patch) {
    if (imageManager_) imageManager_->reclaimResources();
    reclaimStreamResources();
    VXContext::stopRenderingPatch(patch);
}

bool VXGraphicsContext::renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) {
    if (!isValid()) return false;
    // The result is kept so that reclaiming can follow the frame, whether or not it was rendered.
    const bool rendered = VXContext::renderPatch(patch, time, arguments);
    // The managers tune and shrink their caches after every frame unless the frame says not to.
    if (!arguments.findBool("imageManager.cache.skipGC").value_or(false)) {
        if (imageManager_) imageManager_->reclaimResources();
        reclaimStreamResources();
    }
    return rendered;
}

bool VXGraphicsContext::prerenderPatch(VXPatch* patch, double time, DySize hint, const KsDictionary& arguments) {
    // Written as a negated test so that a NaN size is refused along with a zero one.
    if (!(hint.width * hint.height > 0)) {
        GFLog("%@: Invalid size for image precompilation", description());
        return false;
    }
    VXPatchRenderingInfo* info = patch ? patch->_renderingInfo() : nullptr;
    if (!info) return false;
    // Image inputs without an image get an opaque white placeholder of the hinted size while the
    // patch is prepared.
    Ref<VXImage> placeholder;
    // The ports given the placeholder, remembered so that only these are emptied afterwards.
    std::vector<VXPort*> filled;
    for (GFPort* p : patch->inputPorts()) {
        // Published inputs are proxies: their family tells, and their value is the original's.
        auto* port = ksCast<VXPort>(p);
        if (!port || !port->isInput()) continue;
        KsClass* family = port->baseClass();
        if (!family || !(family == VXImagePort::staticClass() || family->isSubclassOf(VXImagePort::staticClass())))
            continue;
        // An input that already has an image keeps it.
        if (port->value().getIfObject<VXImage>()) continue;
        // Made when the first empty image input turns up and shared by the others, so a patch
        // without one costs nothing.
        if (!placeholder) {
            Ref<FmColor> white = FmColor::make(1, 1, 1, 1);
            Ref<FmImage> plane = FmImage::makeWithColor(white.get());
            placeholder = VXImageCreateWithFmImage(
                plane->imageByCroppingToRect(DyRectMake(0, 0, hint.width, hint.height)).get(), nullptr);
            // Without a placeholder the inputs stay empty, and the patch is still rendered.
            if (!placeholder) break;
        }
        port->setValue(KsValue(placeholder));
        filled.push_back(port);
    }
    // Clears a port only if it still holds the placeholder, so an image set on it during rendering
    // survives.
    auto unfill = [&] {
        for (VXPort* port : filled)
            if (port->value().getIfObject<VXImage>() == placeholder.get()) port->setValue(KsValue());
    };
    // The rendering information is shared by the root and all its subpatches.
    constexpr uint32_t kPrecompilation = 2;
    // If the flag was already set, it is left set at the end for whoever set it.
    const bool wasSet = info->flags & kPrecompilation;
    info->flags |= kPrecompilation;
    bool ok = false;
    // The flag and the placeholders must be undone on a throw too; otherwise later frames would
    // run as precompilation and show white images.
    try {
        ok = renderPatch(patch, time, arguments);
    } catch (...) {
        if (!wasSet) info->flags &= ~kPrecompilation;
        unfill();
        throw;
    }
    if (!wasSet) info->flags &= ~kPrecompilation;
    unfill();
    return ok;
}

void VXGraphicsContext::invalidate() {
    // Must come before the reference is dropped on the next line, as the call goes through it.
    if (imageManager_) imageManager_->unregisterClient(this);
    imageManager_ = nullptr;
    colorSpace_ = nullptr;
    defaultOptions_.reset();
    fullFrame_ = cleanFrame_ = fullBounds_ = cleanBounds_ = DyRectMake(0, 0, 0, 0);
    pixelAspectRatio_ = DySize{0, 0};
    quality_ = 0;
}

// ---- render states ----

void VXGraphicsContext::saveGeometry(VXGraphicsRenderState* s) const {
    // The derived rectangles are saved along with the inputs, so that popping can restore them
    // without recomputing.
    s->saveFullFrame = fullFrame_;
    s->saveCleanFrame = cleanFrame_;
    s->saveFullBounds = fullBounds_;
    s->saveCleanBounds = cleanBounds_;
    s->savePixelAspectRatio = pixelAspectRatio_;
    s->saveCleanAperture = cleanAperture_;
}

// Saves the geometry as it is before the push, once the base class has accepted it. Changes made
// to it between push and pop are thereby undone.
bool VXGraphicsContext::willPushRenderState(VXRenderState* state) {
    if (!VXContext::willPushRenderState(state)) return false;
    if (auto* s = ksCast<VXGraphicsRenderState>(state)) saveGeometry(s);
    return true;
}

void VXGraphicsContext::didPushRenderState(VXRenderState* state) {
    auto* s = ksCast<VXGraphicsRenderState>(state);
    if (!s)
        GFThrowException(this, "didPushRenderState:", KsGenericException, "Argument \"%s\" cannot be null", "state");
    // A missing colour space marks a state not pushed before. It starts from the current values,
    // so its first push sends no change messages.
    if (!s->currentColorSpace) {
        s->currentColorSpace = colorSpace_;
        s->currentQuality = quality_;
        s->currentFrame = cleanFrame_;
        s->currentBounds = cleanBounds_;
    }
    // Each value is compared with what this state last saw and recorded after its message. If the
    // clean frame changes between the first and second push, the second sends one frame message,
    // and a third without further change sends none.
    if (colorSpace_ && !DyColorSpaceEqualToColorSpace(colorSpace_.get(), s->currentColorSpace.get())) {
        sendRenderState(s, "graphicsContext.colorspaceDidChange", nullptr);
        s->currentColorSpace = colorSpace_;
    }
    if (quality_ != s->currentQuality) {
        sendRenderState(s, "graphicsContext.qualityDidChange", nullptr);
        s->currentQuality = quality_;
    }
    // Only the clean frame counts: a new full frame behind an unchanged aperture sends no message
    // here.
    if (!(cleanFrame_ == s->currentFrame)) {
        sendRenderState(s, "graphicsContext.frameDidChange", nullptr);
        s->currentFrame = cleanFrame_;
    }
    if (!(cleanBounds_ == s->currentBounds)) {
        sendRenderState(s, "graphicsContext.boundsDidChange", nullptr);
        s->currentBounds = cleanBounds_;
    }
    VXContext::didPushRenderState(state);
}

void VXGraphicsContext::didPopRenderState(VXRenderState* state) {
    auto* s = ksCast<VXGraphicsRenderState>(state);
    if (!s) GFThrowException(this, "didPopRenderState:", KsGenericException, "Argument \"%s\" cannot be null", "state");
    // Assigned directly, without the setters, so no validity check, aspect correction or
    // recomputation takes place. The colour space and the hints are not restored here.
    fullFrame_ = s->saveFullFrame;
    cleanFrame_ = s->saveCleanFrame;
    fullBounds_ = s->saveFullBounds;
    cleanBounds_ = s->saveCleanBounds;
    pixelAspectRatio_ = s->savePixelAspectRatio;
    cleanAperture_ = s->saveCleanAperture;
    VXContext::didPopRenderState(state);
}

/*
 * Draws a live composition preview in a picker cell, running on its own pausable clock and taking
 * its input values from the picker controller. Changed keys and values are queued under the
 * controller's input mutex, then written to the root patch's ports in needsRender(), ahead of
 * drawing. needsRender() and renderAtTime() both map the host time through the same clock before
 * calling the base layer. While the layer is asynchronous, each render is timed and the frame rate
 * is lowered or restored to suit. Accessibility queries present the cell as a button, placed
 * through the picker view stored on the layer.
 */
#include "views/VXCompositionCellLayer.h"

#include <mutex>

#include "graph/GFException.h"
#include "graph/VXHostTime.h"
#include "platform/Fm/FmBase.h"
#include "platform/Fm/FmFormat.h"
#include "platform/KsApp/KsView.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Ly/LyTransaction.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRootPorts.h"
#include "render/VXZGLContext.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionPickerController.h"

KS_DEFINE_CLASS(VXCompositionCellLayer, VXCompositionLayer,
                [] { return Ref<KsObject>(Ref<VXCompositionCellLayer>::adopt(new VXCompositionCellLayer())); })

namespace {

const char* const kNameKey = "VXCompositionCellName";
const char* const kPickerViewKey = "VXCompositionPickerView";
// Only the address matters: it marks this class's observer registration, and the value is never
// read.
int kLastKeyContext;

// A null composition or one without a protocol list counts as not being a transition.
bool isTransition(VXComposition* composition) {
    if (!composition) return false;
    std::optional<KsArray> protocols = composition->protocols();
    if (!protocols) return false;
    for (const KsValue& p : *protocols)
        if (p.isString() && p.stringValue() == VXCompositionProtocolGraphicTransition) return true;
    return false;
}

// Returns null when the key is unset or holds something other than a boxed pointer, so callers
// must check the result. The const_cast is there because accessibility getters are const while
// valueForKey() is called on a mutable layer.
KsView* pickerViewOf(const LyLayer* layer) {
    // The view hands itself over as a plain pointer: its layer tree must not keep it alive.
    KsValue v = const_cast<LyLayer*>(layer)->valueForKey(kPickerViewKey);
    const KsBoxed* boxed = v.getIfBoxed();
    if (!boxed || boxed->type != KsBoxedType::Pointer) return nullptr;
    return static_cast<KsView*>(const_cast<void*>(boxed->pointer));
}

}  // namespace

VXCompositionCellLayer::VXCompositionCellLayer() = default;

// Unregisters from the controller, which would otherwise keep an observer entry for a destroyed
// layer.
VXCompositionCellLayer::~VXCompositionCellLayer() { sleep(); }

// Returns null without a composition or when the composition yields no patch. A null controller is
// accepted: the rate request is then 30, and wakeup() registers nothing.
Ref<VXCompositionCellLayer> VXCompositionCellLayer::make(VXComposition* composition,
                                                         VXCompositionPickerController* controller) {
    if (!composition) return nullptr;
    Ref<VXPatch> root = composition->patch();
    if (!root) return nullptr;
    Ref<VXCompositionCellLayer> layer = Ref<VXCompositionCellLayer>::adopt(new VXCompositionCellLayer());
    layer->initWithPatch(root.get());
    layer->setComposition(composition);
    layer->controller_ = Ref<VXCompositionPickerController>(controller);
    layer->clock_ = VXPickerPreviewClock(isTransition(composition));
    layer->setMaximumFrameRate(controller ? controller->pickerInfos()->maxAnimationFrameRate() : 30);
    // Created paused: the layer keeps to its own timer only while it plays.
    layer->wasAsynchronous_ = layer->isAsynchronous();
    layer->LyOpenGLLayer::setAsynchronous(false);
    return layer;
}

Ref<LyLayer> VXCompositionCellLayer::makeLayerOfSameClass() const {
    return Ref<LyLayer>::adopt(new VXCompositionCellLayer());
}

void VXCompositionCellLayer::initWithLayer(const LyLayer& other) {
    VXCompositionLayer::initWithLayer(other);
    if (auto* c = ksCast<VXCompositionCellLayer>(&other)) expectedFrameRate_ = c->expectedFrameRate_;
}

std::optional<KsDictionary> VXCompositionCellLayer::defaultRenderingOptions() const {
    static const KsDictionary options{
        {"zglContext.fmContextOptions",
         KsDictionary{{kFmContextWorkingFormat, KsValue(int64_t(kFmFormatRGBA8), KsNumberType::SInt64)}}}};
    return options;
}

// expectedFrameRate_ keeps the target, while the base layer's rate may drop below it during
// throttling. Throttling code must therefore call the LyOpenGLLayer version directly, or it would
// overwrite the target it later returns to.
void VXCompositionCellLayer::setMaximumFrameRate(double rate) {
    expectedFrameRate_ = VXPickerPreviewClock::expectedFrameRate(rate);
    LyOpenGLLayer::setMaximumFrameRate(expectedFrameRate_);
}

bool VXCompositionCellLayer::isPaused() const { return clock_.isPaused(); }

void VXCompositionCellLayer::pauseAnimation() {
    // A second pause must not reach the assignment below: the layer is already non-asynchronous by
    // then, so false would be saved and resuming would leave the timer off.
    if (clock_.isPaused()) return;
    clock_.pause();
    wasAsynchronous_ = isAsynchronous();
    LyOpenGLLayer::setAsynchronous(false);
    setNeedsDisplay();
}

void VXCompositionCellLayer::resumeAnimation() {
    if (!clock_.isPaused()) return;
    clock_.resume();
    if (wasAsynchronous_) LyOpenGLLayer::setAsynchronous(true);
    setNeedsDisplay();
}

double VXCompositionCellLayer::timeForTime(double time) { return clock_.timeForTime(time); }

// With selection mode 1 and layout state 3, only the cell showing the selected composition redraws
// on key changes. In any other combination, or without a controller, every cell does.
bool VXCompositionCellLayer::previewNeedsDisplay() const {
    if (!controller_) return true;
    VXCompositionPickerInfos* infos = controller_->pickerInfos();
    if (infos->selectionMode() != 1 || controller_->pickerLayoutState() != 3) return true;
    return controller_->selectedComposition() == composition();
}

void VXCompositionCellLayer::addKeyToBeUpdated(const std::string& key) { addKeysToBeUpdated({key}); }

void VXCompositionCellLayer::addKeysToBeUpdated(const std::vector<std::string>& keys) {
    {
        std::lock_guard<std::mutex> lock(VXCompositionPickerController::inputValuesMutex());
        updatedKeys_.insert(keys.begin(), keys.end());
    }
    if (previewNeedsDisplay()) setNeedsDisplay();
}

void VXCompositionCellLayer::setUpdatedCompositionValue(const KsValue& value, const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(VXCompositionPickerController::inputValuesMutex());
        updatedCompositionValues_.set(key, value);
    }
    // Unlike a default key change, an explicit value requests display whatever
    // previewNeedsDisplay() would say.
    setNeedsDisplay();
}

void VXCompositionCellLayer::wakeup() {
    // The flag keeps registration and removal paired one to one, so repeated wakeup() or sleep()
    // calls do nothing.
    if (observing_ || !controller_) return;
    controller_->addObserver(this, "lastUpdatedDefaultKey", KsKeyValueObservingOptions(0), &kLastKeyContext);
    observing_ = true;
}

void VXCompositionCellLayer::sleep() {
    if (!observing_) return;
    controller_->removeObserver(this, "lastUpdatedDefaultKey");
    observing_ = false;
}

void VXCompositionCellLayer::observeValueForKeyPath(const std::string& keyPath, KsObject*, const KsKeyValueChange&,
                                                    void* context) {
    if (context != &kLastKeyContext || keyPath != "lastUpdatedDefaultKey") return;
    addKeyToBeUpdated(controller_->lastUpdatedDefaultKey());
}

void VXCompositionCellLayer::applyValue(const KsValue& value, const std::string& key, VXPort* port) {
    // The port's own value is saved once, before the first overwrite, so later writes cannot
    // replace it. For example, a port at 0.2 given 0.8 caches 0.2; a later null value puts 0.2
    // back.
    if (!cachedDefaultInputParameters_.contains(key)) {
        KsValue own = port->value();
        cachedDefaultInputParameters_.set(key, own);
    }
    KsValue applied = value;
    if (value.isNull()) {
        const KsValue* cached = cachedDefaultInputParameters_.find(key);
        applied = cached ? *cached : KsValue::null();
    }
    port->setValue(applied);
}

void VXCompositionCellLayer::updatePatchWithDefaultValues() {
    VXPatch* root = patch();
    if (!root) return;
    // Held until both queues are cleared, so a key added from another thread cannot be lost
    // between the loop and clear(). The mutex is not recursive, which is why the controller is
    // asked through its Locked getter below.
    std::lock_guard<std::mutex> lock(VXCompositionPickerController::inputValuesMutex());
    std::optional<KsDictionary> attributes = composition() ? composition()->attributes() : std::nullopt;
    const bool backdrop = attributes && attributes->find("isBackdrop") && attributes->find("isBackdrop")->boolValue();
    for (const std::string& key : updatedKeys_) {
        VXPort* port = VXRootPortForKey(root, key, true);
        if (!port) continue;
        // A backdrop keeps its own input image instead of the shared default. This applies to
        // default keys only; an explicit value queued for the same key is still applied.
        if (key == VXCompositionInputImageKey && backdrop) continue;
        if (!controller_) continue;
        applyValue(controller_->defaultValueForInputKeyLocked(key), key, port);
    }
    updatedKeys_.clear();
    // Explicit values go in after the defaults, so they win when a key is in both queues.
    for (const auto& [key, value] : updatedCompositionValues_) {
        if (VXPort* port = VXRootPortForKey(root, key, true)) applyValue(value, key, port);
    }
    updatedCompositionValues_.clear();
}

bool VXCompositionCellLayer::needsRender(double time, const KsDictionary& arguments) {
    // Pending values must reach the ports first, so that the base class judges the patch with its
    // current inputs.
    updatePatchWithDefaultValues();
    return VXCompositionLayer::needsRender(timeForTime(time), arguments);
}

bool VXCompositionCellLayer::renderAtTime(double time, const KsDictionary& arguments) {
    const double mapped = timeForTime(time);
    // Read once, so that the push and the pop below stay matched even if the controller's setting
    // changes during the render.
    const bool mirrored = controller_ && controller_->flipCellsHorizontally();
    ZGLContextObj gl = nullptr;
    GLint savedMode = GL_MODELVIEW;
    if (mirrored) {
        VXOpenGLContext* context = renderingContext();
        gl = context && context->openGLContext() ? context->openGLContext()->ZGLContext() : nullptr;
        if (!gl)
            GFThrowException(this, "renderAtTime:arguments:", KsInternalInconsistencyException, "Inconsistent state");
        ZGLLockContext(gl);
        glGetIntegerv(GL_MATRIX_MODE, &savedMode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        // Negates x in projection space, so a point at x = 0.5 lands at -0.5. The matrix is pushed
        // first and the caller's matrix mode saved, because both are restored after drawing.
        glScalef(-1, 1, 1);
        // The context is unlocked before the base class renders and locked again only to restore
        // the matrix.
        ZGLUnlockContext(gl);
    }
    bool answer;
    if (isAsynchronous()) {
        const double budget = 1.0 / expectedFrameRate_;
        const double start = VXHostTime();
        answer = VXCompositionLayer::renderAtTime(mapped, arguments);
        const double elapsed = VXHostTime() - start;
        const double previews = controller_ ? static_cast<double>(controller_->cellsCount()) : 1.0;
        // At a target of 30 the budget is about 33 ms: a 50 ms render lowers the rate according to
        // the elapsed time and the number of cells. The first render back within budget restores
        // the full target.
        if (elapsed > budget)
            LyOpenGLLayer::setMaximumFrameRate(
                VXPickerPreviewClock::throttledFrameRate(expectedFrameRate_, elapsed, previews));
        else if (maximumFrameRate() != expectedFrameRate_)
            LyOpenGLLayer::setMaximumFrameRate(expectedFrameRate_);
    } else {
        answer = VXCompositionLayer::renderAtTime(mapped, arguments);
    }
    if (mirrored) {
        ZGLLockContext(gl);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(static_cast<GLenum>(savedMode));
        ZGLUnlockContext(gl);
    }
    return answer;
}

std::vector<std::string> VXCompositionCellLayer::accessibilityAttributeNames() const {
    return {"AXTitle",   "AXSize",   "AXRole",   "AXPosition",          "AXRoleDescription",
            "AXFocused", "AXParent", "AXWindow", "AXTopLevelUIElement", "AXEnabled"};
}

KsValue VXCompositionCellLayer::accessibilityAttributeValue(const std::string& attribute) const {
    KsView* view = pickerViewOf(this);
    if (attribute == "AXRole") return KsValue("AXButton");
    if (attribute == "AXTitle" || attribute == "AXRoleDescription") {
        // The title and role description share the stored name; a missing or non-string name gives
        // null.
        KsValue name = const_cast<VXCompositionCellLayer*>(this)->valueForKey(kNameKey);
        return name.isString() ? name : KsValue::null();
    }
    if (attribute == "AXSize") return KsValue::size(frame().size.width, frame().size.height);
    if (attribute == "AXEnabled") return KsValue(true);
    if (attribute == "AXFocused") return KsValue(false);
    // The picker view itself is ignored by assistive tools.
    if (attribute == "AXParent") {
        KsObject* parent =
            view ? (view->superview() ? static_cast<KsObject*>(view->superview()) : view->window()) : nullptr;
        return parent ? KsValue(Ref<KsObject>(parent)) : KsValue::null();
    }
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement")
        return view && view->window() ? KsValue(Ref<KsObject>(view->window())) : KsValue::null();
    if (attribute == "AXPosition") {
        DyPoint p = frame().origin;
        // Goes from the superlayer's space to the view's layer, then to window and screen
        // coordinates. Without a window the chain stops early and the point is returned without
        // the final offset.
        if (superlayer() && view && view->layer()) p = superlayer()->convertPointToLayer(p, view->layer());
        if (!view || !view->window()) return KsValue::point(p.x, p.y);
        p = view->window()->convertBaseToScreen(view->convertPointToView(p, nullptr));
        // The window's user-space scale factor is 1 on this platform.
        return KsValue::point(p.x - 4, p.y - 11);
    }
    return KsValue::null();
}

std::string VXCompositionCellLayer::accessibilityActionDescription(const std::string& action) const {
    return action == "AXPress" ? "Select this effect." : std::string();
}

bool VXCompositionCellLayer::accessibilityPerformAction(const std::string& action) {
    if (action != "AXPress") return false;
    // Pending layer changes are committed before the action runs, so it starts from the current
    // layer state.
    LyTransaction::flush();
    return runActionForKey("onMouseDown", this);
}

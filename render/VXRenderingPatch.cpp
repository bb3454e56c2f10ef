#include "render/VXRenderingPatch.h"

#include "render/VXEventManager.h"
#include "render/VXGraphicsContext.h"
#include "render/VXInteractionPort.h"
#include "render/VXRuntimeEvents.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatchRenderingInfo.h"

VX_REGISTER_PATCH_CLASS(VXRenderingPatch)

VXInteractionPatch::~VXInteractionPatch() = default;

VXRenderingPatch::VXRenderingPatch() = default;
VXRenderingPatch::~VXRenderingPatch() = default;

bool VXRenderingPatch::initWithIdentifier(const GFIdentifier& identifier) {
    _setFlags(kVXNodeFlagRenderingPatch);
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    if (allowsInteraction()) {
        KsDictionary attributes{{"name", KsValue("Interaction")},
                                {"description", KsValue("Interaction port to be connected to interaction provider")}};
        inputInteraction_ = static_cast<VXInteractionPort*>(createInputWithPortClass(
            VXInteractionPort::staticClass(), std::string("_inputInteraction"), attributes, nullptr, 0));
        if (!inputInteraction_) return false;
    }
    _setFlags(kVXNodeFlagRenderingPatch);
    reserve(0);
    return true;
}

double VXRenderingPatch::renderingDepth() const {
    const VXPatch* parent = parentPatch();
    double d = parent ? double(parent->orderForConsumerSubpatch(this)) : 0;
    for (const VXPatch* a = parent; a; a = a->parentPatch()) {
        if (a->_executionMode() != kVXExecutionModeConsumer) return -1;
        const VXPatch* up = a->parentPatch();
        d = d / 10 + (up ? double(up->orderForConsumerSubpatch(a)) : 0);
    }
    return -d;
}

bool VXRenderingPatch::__execute(double time, const KsDictionary& arguments) {
    const uint64_t i = currentIteration();
    reserve(i);
    if (!VXPatch::__execute(time, arguments)) return false;
    if (!inputInteraction_) return true;
    auto* graphics = ksCast<VXGraphicsContext>(renderingContext());
    VXEventManager* events = graphics ? graphics->eventManager() : nullptr;
    KsObject* held = inputInteraction_->rawValue().getIfObject();
    if (auto* interaction = dynamic_cast<VXInteractionPatch*>(held)) {
        interaction->setRenderingPatch(this, i);
        savedInteractionPatch_ = Ref<KsObject>(held);
        return true;
    }
    if (savedInteractionPatch_) {
        if (auto* interaction = dynamic_cast<VXInteractionPatch*>(savedInteractionPatch_.get()))
            interaction->setRenderingPatch(nullptr, i);
        if (auto* patch = ksCast<VXPatch>(savedInteractionPatch_.get()); patch && events) events->removePatch(patch);
        savedInteractionPatch_ = nullptr;
    }
    dragWithEvent(arguments, i);
    return true;
}

void VXRenderingPatch::dragWithEvent(const KsDictionary& arguments, uint64_t iteration) {
    auto* graphics = ksCast<VXGraphicsContext>(renderingContext());
    VXEventManager* events = graphics ? graphics->eventManager() : nullptr;
    KsEvent* event = VXRuntimeEventFromArguments(arguments);
    if (!event || !events || !events->interactive()) return;
    const int64_t type = event->type();
    const DyRect bounds = graphics->fullBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    switch (type) {
        case kVXEventLeftMouseDown: {
            const std::optional<DyPoint> location = VXRuntimeMouseLocationFromArguments(arguments);
            if (!location) return;
            const DyPoint p{location->x * w - 0.5 * w, location->y * h - 0.5 * h};
            VXTypeInstance* d = dod();
            if (d && VXDodContainsPoint(d, p.x, p.y)) events->addPatch(this, 0, iteration, 0);
            return;
        }
        case kVXEventLeftMouseUp: events->removeSelectionForIndex(0); return;
        case kVXEventLeftMouseDragged: {
            if (events->selectedPatchForIndex(0).get() != this) return;
            const DyRect frame = graphics->fullFrame();
            const double fw = frame.size.width, fh = frame.size.height;
            if (fw <= 0 || fh <= 0) return;
            const DyPoint at = position();
            setPosition(DyPoint{at.x + event->deltaX() / fw * w, at.y - event->deltaY() / fh * h});
            return;
        }
        default: return;
    }
}

bool VXRenderingPatch::allowsScissors(VXContext*) { return false; }
bool VXRenderingPatch::automaticStateSet(VXContext*) { return false; }
Ref<VXTypeInstance> VXRenderingPatch::createDodForContext(VXContext*) { return VXDodCreateInfinite(); }

uint64_t VXRenderingPatch::currentIteration() const {
    VXContext* context = renderingContext();
    return parentPatch() && context ? context->iterationManager()->currentIndex : 0;
}

void VXRenderingPatch::reserve(uint64_t iteration) {
    if (iteration < dodNeedsUpdate_.size()) return;
    const size_t n = iteration + 1;
    dodNeedsUpdate_.resize(n, 1);
    dods_.resize(n);
    dodBounds_.resize(n, DyRectInfinite());
    previousDods_.resize(n);
}

void VXRenderingPatch::_invalidateDod() { std::fill(dodNeedsUpdate_.begin(), dodNeedsUpdate_.end(), uint8_t(1)); }

bool VXRenderingPatch::_dodNeedsUpdate(uint64_t iteration) {
    reserve(iteration);
    return dodNeedsUpdate_[iteration] != 0;
}

void VXRenderingPatch::_setDodNeedsUpdate(uint64_t iteration) {
    reserve(iteration);
    dodNeedsUpdate_[iteration] = 1;
}

VXTypeInstance* VXRenderingPatch::dod(DyRect* boundingRect) {
    const uint64_t i = currentIteration();
    reserve(i);
    if (dodNeedsUpdate_[i] || !dods_[i]) {
        dods_[i] = createDodForContext(renderingContext());
        dodBounds_[i] = dods_[i] ? VXDodGetBoundingRect(dods_[i].get()) : DyRectInfinite();
        dodNeedsUpdate_[i] = 0;
    }
    if (boundingRect) *boundingRect = dodBounds_[i];
    return dods_[i].get();
}

DyRect VXRenderingPatch::_dodBoundingRect() {
    DyRect bounds;
    dod(&bounds);
    return bounds;
}

DyRect VXRenderingPatch::_previousDodBoundingRect(uint64_t iteration) {
    reserve(iteration);
    VXTypeInstance* d = previousDods_[iteration].get();
    return d ? VXDodGetBoundingRect(d) : DyRectInfinite();
}

bool VXRenderingPatch::_renderAtTime(double time, const KsDictionary& arguments) {
    if (!VXPatch::_renderAtTime(time, arguments)) return false;
    const uint64_t i = currentIteration();
    reserve(i);
    previousDods_[i] = dods_[i];
    return true;
}

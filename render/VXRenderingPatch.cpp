/*
 * Gives drawing patches their shared behaviour: for each iteration a slot holds the area the patch
 * covers now and the one it covered when last drawn. The rendering manager marks a slot stale when
 * the patch is due, then reads both areas to work out what must be redrawn. Evaluation links or
 * unlinks a connected interaction patch, or else handles mouse dragging. A successful render turns
 * the current area into the previous one.
 */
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
    // VXRenderingManager casts to VXRenderingPatch on this flag alone, without checking the type.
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
    slot(0);
    return true;
}

void VXRenderingPatch::nodeDidAddToGraph(GFGraph* graph) {
    VXPatch::nodeDidAddToGraph(graph);
    parentSeen_ = graph;
    parentIsPatch_ = ksCast<VXPatch>(graph) != nullptr;
}

// Refreshes the same cached pair that nodeDidAddToGraph fills, but asks parentPatch() instead of
// casting the graph.
bool VXRenderingPatch::findParentPatch(const GFGraph* graph) const {
    parentSeen_ = graph;
    parentIsPatch_ = parentPatch() != nullptr;
    return parentIsPatch_;
}

// Each level up divides the value so far by ten and adds the ancestor's own order, so outer order
// outweighs inner. A patch of order 3 in a macro of order 2 under the root goes 3, 2.3, 0.23 and
// answers -0.23. An ancestor that is not a consumer gives -1.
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
    slot(i);
    if (!VXPatch::__execute(time, arguments)) return false;
    if (!inputInteraction_) return true;
    KsObject* held = inputInteraction_->rawValue().getIfObject();
    if (auto* interaction = held ? dynamic_cast<VXInteractionPatch*>(held) : nullptr) {
        interaction->setRenderingPatch(this, i);
        // Holding the interaction patch keeps it alive until a later evaluation finds the port
        // empty and can unlink it.
        savedInteractionPatch_ = Ref<KsObject>(held);
        return true;
    }
    if (savedInteractionPatch_) {
        auto* graphics = ksCast<VXGraphicsContext>(renderingContext());
        VXEventManager* events = graphics ? graphics->eventManager() : nullptr;
        if (auto* interaction = dynamic_cast<VXInteractionPatch*>(savedInteractionPatch_.get()))
            interaction->setRenderingPatch(nullptr, i);
        if (auto* patch = ksCast<VXPatch>(savedInteractionPatch_.get()); patch && events) events->removePatch(patch);
        savedInteractionPatch_ = nullptr;
    }
    // Most evaluations carry no arguments, so no event: nothing to look up then.
    if (!arguments.empty()) dragWithEvent(arguments, i);
    return true;
}

void VXRenderingPatch::dragWithEvent(const KsDictionary& arguments, uint64_t iteration) {
    KsEvent* event = VXRuntimeEventFromArguments(arguments);
    if (!event) return;
    auto* graphics = ksCast<VXGraphicsContext>(renderingContext());
    VXEventManager* events = graphics ? graphics->eventManager() : nullptr;
    if (!events || !events->interactive()) return;
    const int64_t type = event->type();
    const DyRect bounds = graphics->fullBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    switch (type) {
        case kVXEventLeftMouseDown: {
            const std::optional<DyPoint> location = VXRuntimeMouseLocationFromArguments(arguments);
            if (!location) return;
            // Turns a location given as a fraction of the bounds into units centred on the middle:
            // with a width of 2, x = 0.75 becomes 0.5.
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
            // Scales the movement from frame size to bounds size, with y reversed: 40 across a
            // frame 800 wide, with bounds 2 wide, moves the patch by 0.1.
            setPosition(DyPoint{at.x + event->deltaX() / fw * w, at.y - event->deltaY() / fh * h});
            return;
        }
        default: return;
    }
}

// While this answers false, queueing a patch without its own manager makes the macro's dirty area
// infinite.
bool VXRenderingPatch::allowsScissors(VXContext*) { return false; }
bool VXRenderingPatch::automaticStateSet(VXContext*) { return false; }
Ref<VXTypeInstance> VXRenderingPatch::createDodForContext(VXContext*) { return VXDodCreateInfinite(); }

// Call only for an index beyond the end, since a smaller one would drop the later slots.
void VXRenderingPatch::grow(uint64_t iteration) { slots_.resize(iteration + 1); }

void VXRenderingPatch::_invalidateDod() {
    for (DodSlot& s : slots_) s.needsUpdate = true;
}

void VXRenderingPatch::_setDodNeedsUpdate(uint64_t iteration) { slot(iteration).needsUpdate = true; }

VXTypeInstance* VXRenderingPatch::updateDod(uint64_t iteration, DyRect* boundingRect) {
    DodSlot& found = slot(iteration);
    if (!found.needsUpdate && found.dod) {
        if (boundingRect) *boundingRect = found.bounds;
        return found.dod.get();
    }
    Ref<VXTypeInstance> made = createDodForContext(renderingContext());
    // The domain's making may have grown the slots: find this one again.
    DodSlot& s = slot(iteration);
    // Without a domain the bounds are infinite, and the next call tries to make one again.
    s.bounds = made ? VXDodGetBoundingRect(made.get()) : DyRectInfinite();
    s.dod = std::move(made);
    s.needsUpdate = false;
    if (boundingRect) *boundingRect = s.bounds;
    return s.dod.get();
}

// A slot not yet drawn answers infinite, so no area is missed.
DyRect VXRenderingPatch::_previousDodBoundingRect(uint64_t iteration) {
    VXTypeInstance* d = slot(iteration).previous.get();
    return d ? VXDodGetBoundingRect(d) : DyRectInfinite();
}

bool VXRenderingPatch::_renderAtTime(double time, const KsDictionary& arguments) {
    if (!VXPatch::_renderAtTime(time, arguments)) return false;
    DodSlot& s = slot(currentIteration());
    // Sharing the object works because updateDod replaces the domain instead of changing it. After
    // a failed render the older area stays.
    if (s.previous.get() != s.dod.get()) s.previous = s.dod;
    return true;
}

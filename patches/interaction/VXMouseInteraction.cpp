/*
 * Turns the frame's mouse and gesture events into press, hover, click count, drag, rotation,
 * magnification and swipe values for one rendered object. A rendering patch registers itself per
 * iteration, and a manager made for that iteration does the hit testing and accumulates contacts,
 * scale and rotation. nextExecutionTime decides whether a run is due, and execute then routes the
 * event, applies changed initial values and copies the manager's totals to the ports. A press or
 * gesture enters the manager with the context's event manager, and later events act on it while it
 * is the selected one. Initial values already applied are kept in one flat array, one row per
 * iteration.
 */
#include "patches/interaction/VXMouseInteraction.h"

#include <cmath>

#include "graph/GFGraph.h"
#include "graph/GFLog.h"
#include "graph/GFNodeClassDescription.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/KsApp/KsEvent.h"
#include "render/VXEventManager.h"
#include "render/VXGraphicsContext.h"
#include "render/VXInteractionManager.h"
#include "render/VXInteractionPort.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXContext.h"
#include "runtime/VXRuntimeEventKeys.h"

VX_REGISTER_PATCH_CLASS(VXMouseInteraction)

namespace {

// The ports behind these keys are made by hand and found by key, unlike the four that
// describeClass binds to fields. The drag ports and their initial values exist from initialisation
// on, the rest while multitouch is on.
constexpr const char* kXDrag = "outputXDrag";
constexpr const char* kYDrag = "outputYDrag";
constexpr const char* kInitialX = "inputInitialXDrag";
constexpr const char* kInitialY = "inputInitialYDrag";
constexpr const char* kRotate = "outputRotate";
constexpr const char* kRotateValue = "outputRotateValue";
constexpr const char* kMagnify = "outputMagnify";
constexpr const char* kMagnifyValue = "outputMagnifyValue";
constexpr const char* kSwipeX = "outputSwipeX";
constexpr const char* kSwipeY = "outputSwipeY";
constexpr const char* kInitialRotate = "inputInitialRotateValue";
constexpr const char* kInitialMagnify = "inputInitialMagnifyValue";

// Compares after rounding to float, so a difference too small for single precision does not count
// as a changed input. For example, 0.1 and the double widened from 0.1f are different doubles but
// compare equal here.
bool differsInSinglePrecision(double a, double b) { return float(a) != float(b); }

// Yields null when the context is not a graphics context, so callers test the result before using
// it.
VXEventManager* eventManagerOf(VXContext* context) {
    auto* graphics = dynamic_cast<VXGraphicsContext*>(context);
    return graphics ? graphics->eventManager() : nullptr;
}

// The mouse location in context units: the normalised location across the full bounds, centred.
DyPoint contextPoint(VXContext* context, const KsDictionary& arguments) {
    // With bounds 2 wide and 1.5 high, the location (1, 0.5) gives (1·2 − 1, 0.5·1.5 − 0.75) = (1,
    // 0). Without a graphics context the bounds are empty and the result is (0, 0). Without a
    // location in the arguments it is the corner (−w/2, −h/2), not the centre.
    auto* graphics = dynamic_cast<VXGraphicsContext*>(context);
    const DyRect bounds = graphics ? graphics->bounds() : DyRectMake(0, 0, 0, 0);
    const double w = bounds.size.width, h = bounds.size.height;
    const DyPoint location = VXRuntimeMouseLocationFromArguments(arguments).value_or(DyPoint{0, 0});
    return DyPoint{location.x * w - 0.5 * w, location.y * h - 0.5 * h};
}

// A patch counts as disabled as soon as one of the patches enclosing it is. The walk ends at the
// patch that has no parent.
bool enabledWithParents(const VXPatch* patch) {
    for (const VXPatch* p = patch; p; p = p->parentPatch())
        if (!p->_enabled()) return false;
    return true;
}

}  // namespace

void VXMouseInteraction::describeClass(VXPatchClassBuilder& c) {
    c.inspectorNibName("VXMouseInteractionUI");
    c.executionMode(kVXExecutionModeProvider);
    c.timeMode(kVXTimeModeTimebase);
    c.safe();
    c.stateKeys({"multitouch"});
    c.port("outputInteraction", &VXMouseInteraction::outputInteraction);
    c.port("outputMouseDown", &VXMouseInteraction::outputMouseDown);
    c.port("outputMouseOver", &VXMouseInteraction::outputMouseOver);
    c.port("outputClickCount", &VXMouseInteraction::outputClickCount);
}

void VXMouseInteraction::defineProperties() {
    // The static initialiser registers the property once per process, however many patches are
    // created. Values that are not numeric, and nil, turn multitouch off.
    static const bool defined = [] {
        KsPropertyAccessor multitouch;
        multitouch.get = [](const KsObject& o) {
            return KsValue(static_cast<const VXMouseInteraction&>(o).multitouch());
        };
        multitouch.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXMouseInteraction&>(o).setMultitouch(v.isNumeric() && v.doubleValue() != 0);
        };
        multitouch.setNil = [](KsObject& o) { static_cast<VXMouseInteraction&>(o).setMultitouch(false); };
        KsProperties<VXMouseInteraction>(VXMouseInteraction::staticClass()).add("multitouch", multitouch);
        return true;
    }();
    (void)defined;
}

VXMouseInteraction::~VXMouseInteraction() = default;

// Builds a port outside the class's fixed list but with the attributes the class description holds
// for its key, if there is a description. Returns whatever the create call gives, so callers that
// use the result check it.
VXPort* VXMouseInteraction::make(KsClass* cls, const char* key, bool output) {
    const GFNodeClassDescription* description = nodeClassDescription();
    std::optional<KsDictionary> own;
    if (description)
        own = output ? description->attributesForOutputPort(key, identifier())
                     : description->attributesForInputPort(key, identifier());
    return output ? createOutputWithPortClass(cls, std::string(key), own)
                  : createInputWithPortClass(cls, std::string(key), own);
}

bool VXMouseInteraction::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // One row of three zeros, matching componentCount() while multitouch is off. Together with the
    // single manager below it serves iteration 0; further iterations are added on demand.
    input_.assign(3, 0.0);
    make(VXNumberPort::staticClass(), kXDrag, true);
    make(VXNumberPort::staticClass(), kYDrag, true);
    make(VXNumberPort::staticClass(), kInitialX, false);
    make(VXNumberPort::staticClass(), kInitialY, false);
    managers_.push_back(makeRef<VXInteractionManager>(static_cast<VXPatch*>(this)));
    return true;
}

VXPort* VXMouseInteraction::port(const char* key, bool) const { return dynamic_cast<VXPort*>(portForKey(key)); }
VXNumberPort* VXMouseInteraction::number(const char* key, bool output) const {
    return dynamic_cast<VXNumberPort*>(port(key, output));
}
VXBooleanPort* VXMouseInteraction::boolean(const char* key, bool output) const {
    return dynamic_cast<VXBooleanPort*>(port(key, output));
}

// Adds or removes the gesture ports and resizes the rows of stored initial values to match.
// execute looks these ports up without a null check whenever multitouch_ is set, so flag, ports
// and row width must change together under the lock.
void VXMouseInteraction::setMultitouch(bool on) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on != multitouch_) {
        // The count has to be taken while the old row width still applies. Two iterations without
        // multitouch hold 6 values, so count is 2 and 10 zeros are stored below; dividing by the
        // new width of 5 would give 1.
        const size_t count = storedIterationCount();
        if (on) {
            make(VXBooleanPort::staticClass(), kRotate, true);
            make(VXNumberPort::staticClass(), kRotateValue, true);
            make(VXBooleanPort::staticClass(), kMagnify, true);
            make(VXNumberPort::staticClass(), kMagnifyValue, true);
            make(VXNumberPort::staticClass(), kSwipeX, true);
            make(VXNumberPort::staticClass(), kSwipeY, true);
            make(VXNumberPort::staticClass(), kInitialRotate, false);
            // 1 is the neutral magnification: execute passes the input minus 1 as the scale
            // offset, so this start value adds nothing.
            if (auto* magnify = static_cast<VXNumberPort*>(make(VXNumberPort::staticClass(), kInitialMagnify, false)))
                magnify->setDoubleValue(1.0);
        } else {
            for (const char* key : {kRotateValue, kMagnifyValue, kRotate, kMagnify, kSwipeX, kSwipeY})
                if (portForKey(key)) deleteOutputForKey(key);
            for (const char* key : {kInitialMagnify, kInitialRotate})
                if (portForKey(key)) deleteInputForKey(key);
        }
        multitouch_ = on;
        // The old rows are discarded, not converted. Initial values other than 0 therefore differ
        // from the stored ones at the next run and are handed to the manager again.
        input_.assign(count * componentCount(), 0.0);
    }
    stateUpdated();
}

// Lists the hand-made inputs that exist at the moment. With multitouch off the rotation and
// magnification keys find no port and are left out.
std::vector<GFPort*> VXMouseInteraction::savedInputs() const {
    std::vector<GFPort*> ports;
    for (const char* key : {kInitialX, kInitialY, kInitialRotate, kInitialMagnify})
        if (GFPort* p = portForKey(key)) ports.push_back(p);
    return ports;
}

std::optional<KsDictionary> VXMouseInteraction::state() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    if (!saveCustomInputPortStates(savedInputs(), *state)) return std::nullopt;
    return state;
}

bool VXMouseInteraction::setState(const KsDictionary& state) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The base class goes first, so that the input list below is gathered from the ports as they
    // stand after its restore. The lock is recursive, so a setMultitouch reached from that call on
    // this thread can take it again.
    const bool ok = VXPatch::setState(state);
    if (!restoreCustomInputPortStates(savedInputs(), state)) return false;
    return ok;
}

// Without a parent patch or a rendering context there is no iteration to ask for, and index 0 is
// used.
uint64_t VXMouseInteraction::currentIteration() const {
    VXContext* context = renderingContext();
    return parentPatch() && context ? context->iterationManager()->currentIndex : 0;
}

VXInteractionManager* VXMouseInteraction::managerForIteration(uint64_t iteration) const {
    return iteration < managers_.size() ? managers_[iteration].get() : nullptr;
}

// Rows lie one after another: in multitouch mode iteration 2, component 3 is element 2·5 + 3 = 13.
// A row not yet stored reads as 0.
double VXMouseInteraction::storedComponent(uint64_t iteration, size_t component) const {
    const size_t at = iteration * componentCount() + component;
    return at < input_.size() ? input_[at] : 0.0;
}

void VXMouseInteraction::ensureStored(uint64_t iteration) {
    const size_t count = storedIterationCount();
    if (iteration < count) return;
    // Growing keeps what earlier iterations stored; only the new elements start at 0.
    const size_t grown = std::max<size_t>(2 * count, iteration + 1);
    input_.resize(grown * componentCount(), 0.0);
}

void VXMouseInteraction::setRenderingPatch(VXRenderingPatch* patch, uint64_t iteration) {
    // Fills the gap up to this iteration, so that no entry of the list is null when a higher index
    // registers first.
    while (managers_.size() <= iteration)
        managers_.push_back(makeRef<VXInteractionManager>(static_cast<VXPatch*>(this)));
    managers_[iteration]->setRenderingPatch(patch);
}

bool VXMouseInteraction::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    // Clearing the applied values together with the managers makes the first run see any initial
    // value other than 0 as changed and apply it anew.
    std::fill(input_.begin(), input_.end(), 0.0);
    number(kXDrag, true)->setDoubleValue(0);
    number(kYDrag, true)->setDoubleValue(0);
    for (const Ref<VXInteractionManager>& m : managers_) m->reset();
    outputInteraction->setRawValue(KsValue(Ref<KsObject>(static_cast<VXPatch*>(this))));
    return true;
}

// The interaction output holds the patch itself; it lets go when rendering stops, so that the
// patch and its own port do not keep each other alive.
void VXMouseInteraction::cleanup(VXContext* context) {
    outputInteraction->setRawValue(KsValue());
    VXPatch::cleanup(context);
}

void VXMouseInteraction::disable(VXContext* context) {
    VXInteractionManager* m = managerForIteration(currentIteration());
    VXEventManager* em = eventManagerOf(context);
    // The selection is shared by the context, so it is given up only if this iteration's manager
    // holds it. Another object's drag goes on undisturbed.
    if (m && em && em->selectedPatchForIndex(0).get() == m) {
        m->setContact(0, 0, kVXContactStateEnded, 0);
        em->removeSelectionForIndex(0);
    }
    VXPatch::disable(context);
}

// Answers `time` when a run is due and INFINITY when nothing has changed. The reasons are a
// pending redraw, an updated manager, an event in the arguments, an initial value that differs
// from the applied one, or a rendering patch that has become disabled. needRedraw_ stays set until
// execute clears it.
double VXMouseInteraction::nextExecutionTime(VXContext*, double time, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (needRedraw_) return time;
    const uint64_t i = currentIteration();
    VXInteractionManager* m = managerForIteration(i);
    if (!m) return INFINITY;
    if (m->_updated()) {
        needRedraw_ = true;
        return time;
    }
    ensureStored(i);
    if (VXRuntimeEventFromArguments(arguments)) {
        needRedraw_ = true;
        return time;
    }
    bool changed = differsInSinglePrecision(number(kInitialX, false)->doubleValue(), storedComponent(i, 0)) ||
                   differsInSinglePrecision(number(kInitialY, false)->doubleValue(), storedComponent(i, 1));
    if (multitouch_)
        changed = changed ||
                  differsInSinglePrecision(number(kInitialMagnify, false)->doubleValue(), storedComponent(i, 3)) ||
                  differsInSinglePrecision(number(kInitialRotate, false)->doubleValue(), storedComponent(i, 4));
    Ref<VXRenderingPatch> patch = m->renderingPatch();
    // A disabled rendering patch forces a run even without an event, because execute is where a
    // drag in progress on it is ended.
    if (changed || (patch && !enabledWithParents(patch.get()))) {
        needRedraw_ = true;
        return time;
    }
    return INFINITY;
}

bool VXMouseInteraction::execute(VXContext* context, double, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    needRedraw_ = false;
    const uint64_t i = currentIteration();
    VXInteractionManager* m = managerForIteration(i);
    if (!m) return true;
    VXEventManager* em = eventManagerOf(context);
    // Held by a reference because the event is kept in lastEvent_ until the next run, beyond this
    // frame's arguments.
    Ref<KsEvent> e(VXRuntimeEventFromArguments(arguments));
    DyPoint swipe{0, 0};
    const DyPoint p = contextPoint(context, arguments);
    auto isSelected = [&] { return em && em->selectedPatchForIndex(0).get() == m; };
    auto endSelection = [&] {
        if (em) em->removeSelectionForIndex(0);
    };

    // A swipe takes two runs. The first has the event and only enters the manager as a candidate;
    // the next one, if it brings no event, gets the type from lastEvent_ and delivers the deltas
    // when the manager was selected. The run after that finds swipe at (0, 0), and the outputs
    // return to 0.
    if (e || (lastEvent_ && lastEvent_->type() == KsEventTypeSwipe)) {
        const int32_t type = e ? e->type() : lastEvent_->type();
        // These events can start an interaction, so they are tested against the object's region
        // and need no selection. The test for `e` sends a remembered swipe on to the selection
        // branch.
        if (e && (type == KsLeftMouseDown || type == KsMouseMoved || type == KsEventTypeBeginGesture ||
                  type == KsEventTypeSwipe)) {
            if (type == KsMouseMoved) {
                outputMouseOver->setBooleanValue(m->hitTest(p));
            } else if (m->hitTest(p)) {
                if (type == KsLeftMouseDown) m->setContact(p.x, p.y, kVXContactStatePosition, 0);
                if (em) em->addPatch(m, m->renderingDepth(), i, 0);
                if (type == KsLeftMouseDown)
                    outputClickCount->setIndexValue(uint64_t(std::max<int64_t>(0, e->clickCount())));
            }
            // Asks for another run, in which isSelected() shows whether the event manager chose
            // this manager.
            needRedraw_ = true;
        } else if (isSelected()) {
            // If the object was disabled in the middle of an interaction, the contact is ended
            // here whatever the event was. Otherwise the selection would stay with an object that
            // no longer takes part.
            if (Ref<VXRenderingPatch> patch = m->renderingPatch(); patch && !enabledWithParents(patch.get())) {
                m->setContact(p.x, p.y, kVXContactStateEnded, 0);
                endSelection();
                outputMouseOver->setBooleanValue(false);
            } else {
                switch (type) {
                    case KsLeftMouseUp:
                        m->setContact(p.x, p.y, kVXContactStateEnded, 0);
                        endSelection();
                        outputClickCount->setIndexValue(0);
                        break;
                    case KsLeftMouseDragged: m->setContact(p.x, p.y, kVXContactStateMoved, 0); break;
                    case KsKeyDown:
                    case KsKeyUp:
                    case KsAppKitDefined:
                    case KsSystemDefined:
                    case KsPeriodic:
                    case KsScrollWheel: break;
                    case KsEventTypeRotate: m->setRotation(e->rotation(), kVXContactStateActive); break;
                    case KsEventTypeEndGesture:
                        m->setRotation(0, kVXContactStateEnded);
                        m->setScale(1.0, 1.0, kVXContactStateEnded);
                        // Ending a gesture does not cancel a drag: the selection is kept as long
                        // as a contact is still active.
                        if (m->activeContactCount() == 0) endSelection();
                        break;
                    case KsEventTypeMagnify:
                        m->setScale(e->magnification(), e->magnification(), kVXContactStateActive);
                        break;
                    case KsEventTypeSwipe:
                        // Reached through the event remembered from the frame before.
                        swipe = {-lastEvent_->deltaX(), lastEvent_->deltaY()};
                        endSelection();
                        needRedraw_ = true;
                        break;
                    // An event type with no case of its own ends the interaction, so a drag does
                    // not hang on if its button release is not delivered.
                    default:
                        if (GFDebuggingLevel() & 4) GFDebug("%@: unhandled event type %i", this, int64_t(type));
                        m->setContact(p.x, p.y, kVXContactStateEnded, 0);
                        endSelection();
                        break;
                }
            }
        }
    }

    // Must come after the switch, whose swipe case still reads the previous event.
    lastEvent_ = e;
    if (!e && isSelected() && !m->translating()) {
        const DyPoint at = m->contactForIndex(0);
        m->setContact(at.x, at.y, kVXContactStateActive, 0);
    }

    ensureStored(i);
    bool changed = false;
    const size_t base = i * componentCount();
    const double ix = number(kInitialX, false)->doubleValue(), iy = number(kInitialY, false)->doubleValue();
    // The offset goes to the manager before translation() is read, so the drag outputs of this
    // same run already include it. Storing the new values keeps the next run from applying them
    // again.
    if (differsInSinglePrecision(ix, input_[base]) || differsInSinglePrecision(iy, input_[base + 1])) {
        input_[base] = ix;
        input_[base + 1] = iy;
        m->setContactOffset(ix, iy);
        changed = true;
    }
    const DyPoint t = m->translation();
    VXNumberPort* xDrag = number(kXDrag, true);
    VXNumberPort* yDrag = number(kYDrag, true);
    if (xDrag->doubleValue() != t.x) xDrag->setDoubleValue(t.x);
    if (yDrag->doubleValue() != t.y) yDrag->setDoubleValue(t.y);
    if (multitouch_) {
        // The magnification input moves the scale by its change, as the drag and rotation
        // offsets move theirs.
        const double magnify = number(kInitialMagnify, false)->doubleValue();
        if (differsInSinglePrecision(magnify, input_[base + 3])) {
            m->setScaleOffset(magnify - 1.0, magnify - 1.0);
            input_[base + 3] = magnify;
            changed = true;
        }
        number(kMagnifyValue, true)->setDoubleValue(m->scaleX());
        const double rotate = number(kInitialRotate, false)->doubleValue();
        if (differsInSinglePrecision(rotate, input_[base + 4])) {
            input_[base + 4] = rotate;
            m->setRotationOffset(rotate);
            changed = true;
        }
        number(kRotateValue, true)->setDoubleValue(m->rotation());
    }
    // Also true for the one run in which an initial value was changed, even with no button
    // pressed. The redraw requested at the end brings a further run, where the stored values match
    // and the output falls back to the translating state.
    outputMouseDown->setBooleanValue(changed || m->translating());
    if (multitouch_) {
        boolean(kMagnify, true)->setBooleanValue(m->scaling());
        boolean(kRotate, true)->setBooleanValue(m->rotating());
        VXNumberPort* sx = number(kSwipeX, true);
        VXNumberPort* sy = number(kSwipeY, true);
        if (sx->doubleValue() != swipe.x) sx->setDoubleValue(swipe.x);
        if (sy->doubleValue() != swipe.y) sy->setDoubleValue(swipe.y);
    }
    if (changed) needRedraw_ = true;
    return true;
}

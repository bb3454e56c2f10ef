/*
 * Feeds mouse, scroll, gesture and pen events into output ports, with positions scaled to the
 * bounds of the graphics context. Both patches share takePosition, which converts a location and
 * remembers the bounds it used, and followBounds, which rescales the last position when those
 * bounds change. VXMouse also has ports that exist only while a setting is on. Its setters create
 * and drop them under the graph lock and then lock_, and state, setState, nextExecutionTime and
 * execute hold lock_ too, so a port cannot vanish while they use it.
 */
#include "patches/interaction/VXMouse.h"

#include <cmath>

#include "graph/GFGraph.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/KsApp/KsEvent.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXRuntimeEventKeys.h"

VX_REGISTER_PATCH_CLASS(VXMouse)
VX_REGISTER_PATCH_CLASS(VXTablet)

namespace {

constexpr const char* kBoundsDidChange = "graphicsContext.boundsDidChange";

// A null context or one that is no graphics context gives an empty rectangle, which followBounds
// later treats as no known bounds.
DyRect boundsOf(const VXContext* context) {
    auto* graphics = dynamic_cast<const VXGraphicsContext*>(context);
    return graphics ? graphics->bounds() : DyRectMake(0, 0, 0, 0);
}

// The location of the arguments in context units over `bounds`, which become the context's.
void takePosition(VXContext* context, const KsDictionary& arguments, DyRect& bounds, VXNumberPort* x, VXNumberPort* y) {
    std::optional<DyPoint> location = VXRuntimeMouseLocationFromArguments(arguments);
    // Without a location the outputs keep their last position and the bounds stay as they were.
    if (!location) return;
    bounds = boundsOf(context);
    // The location is a fraction of the bounds: 0.75 over a width of 2 with origin -1 gives 0.75 *
    // 2 - 1 = 0.5.
    x->setDoubleValue(location->x * bounds.size.width + bounds.origin.x);
    y->setDoubleValue(location->y * bounds.size.height + bounds.origin.y);
}

// Keeps the position where it is on screen when the context's bounds change.
void followBounds(const KsValue& message, DyRect& bounds, VXNumberPort* x, VXNumberPort* y) {
    // Empty bounds mean that there is no position to carry over yet, and they would divide by zero
    // below. Written as a negated test, it also stops on NaN sizes.
    if (!(bounds.size.width > 0 && bounds.size.height > 0)) return;
    // The fractions must be taken with the old bounds, before the next step replaces them. An x of
    // 0.5 over width 2 and origin -1 is the fraction 0.75; over width 4 and origin -2 it becomes
    // 1.
    const double u = (x->doubleValue() - bounds.origin.x) / bounds.size.width;
    const double v = (y->doubleValue() - bounds.origin.y) / bounds.size.height;
    // The message carries the context itself. If it holds something else, the bounds turn empty,
    // the position falls to 0, and later messages stop at the test above until a new location
    // arrives.
    bounds = boundsOf(dynamic_cast<VXContext*>(message.getIfObject()));
    x->setDoubleValue(u * bounds.size.width + bounds.origin.x);
    y->setDoubleValue(v * bounds.size.height + bounds.origin.y);
}

// Optional ports are null while their setting is off, and that counts as off.
bool isOn(const VXBooleanPort* port) { return port && port->booleanValue(); }

// Registers one boolean property from a getter and setter pair, so the four settings share the
// same conversion.
void addFlag(const char* key, bool (VXMouse::*get)() const, void (VXMouse::*set)(bool)) {
    KsPropertyAccessor a;
    a.get = [get](const KsObject& o) { return KsValue((static_cast<const VXMouse&>(o).*get)()); };
    // A value that is not numeric switches the flag off, as 0 does.
    a.set = [set](KsObject& o, const KsValue& v) {
        (static_cast<VXMouse&>(o).*set)(v.isNumeric() && v.doubleValue() != 0);
    };
    a.setNil = [set](KsObject& o) { (static_cast<VXMouse&>(o).*set)(false); };
    KsProperties<VXMouse>(VXMouse::staticClass()).add(key, a);
}

}  // namespace

VXMouse::~VXMouse() = default;
VXTablet::~VXTablet() = default;

void VXMouse::defineProperties() {
    // Runs once for the class, however many patches are made.
    static const bool defined = [] {
        addFlag("integrate", &VXMouse::integrate, &VXMouse::setIntegrate);
        addFlag("multitouch", &VXMouse::multitouch, &VXMouse::setMultitouch);
        addFlag("integrateRotation", &VXMouse::integrateRotation, &VXMouse::setIntegrateRotation);
        addFlag("integrateMagnification", &VXMouse::integrateMagnification, &VXMouse::setIntegrateMagnification);
        return true;
    }();
    (void)defined;
}

bool VXMouse::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // setIntegrate returns early when the value does not change. The flag is therefore put to
    // false first, so that the next call really creates the scroll inputs.
    integrate_ = false;
    setIntegrate(true);
    return true;
}

// Creates an input or output port on behalf of the setters; they cast the result to its type and
// may be left with null.
VXPort* VXMouse::make(KsClass* cls, const char* key, bool output) {
    // Each optional port takes the attribute entry named after its field.
    std::optional<KsDictionary> attributes = xmlAttributes();
    // The key "inputResetScroll" looks up "_inputResetScroll", while "_outputRotation" is used as
    // it stands. The port itself keeps the key exactly as passed in.
    const std::string field = key[0] == '_' ? std::string(key) : "_" + std::string(key);
    std::optional<KsDictionary> own;
    // The entry points into the local attributes, so it is copied. Without an entry, own stays
    // unset.
    if (const KsDictionary* entry = attributes ? attributes->findDict(field) : nullptr) own = *entry;
    return output ? createOutputWithPortClass(cls, std::string(key), own)
                  : createInputWithPortClass(cls, std::string(key), own);
}

// Deletes an optional port and does nothing for null. The key is copied while the port is alive,
// and the field is cleared before the deletion, so the member never points to a deleted port.
template <class P>
void VXMouse::drop(P*& field, bool output) {
    if (!field) return;
    const std::string key = field->key().value_or("");
    field = nullptr;
    if (output)
        deleteOutputForKey(key);
    else
        deleteInputForKey(key);
}

void VXMouse::setIntegrate(bool on) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    // The mutex has to be recursive, because setMultitouch calls two of the other setters while it
    // holds the lock.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on == integrate_) return;
    integrate_ = on;
    if (on) {
        _inputResetScroll = ksCast<VXBooleanPort>(make(VXBooleanPort::staticClass(), "inputResetScroll", false));
        _inputScrollFactor = ksCast<VXNumberPort>(make(VXNumberPort::staticClass(), "inputScrollFactor", false));
        // A newly created port starts with this factor, so switching the setting off and on again
        // loses a factor set by the user.
        if (_inputScrollFactor) _inputScrollFactor->setDoubleValue(0.01);
    } else {
        drop(_inputResetScroll, false);
        drop(_inputScrollFactor, false);
    }
    stateUpdated();
}

void VXMouse::setMultitouch(bool on) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on == multitouch_) return;
    multitouch_ = on;
    if (on) {
        _outputRotation = ksCast<VXNumberPort>(make(VXNumberPort::staticClass(), "_outputRotation", true));
        _outputMagnification = ksCast<VXNumberPort>(make(VXNumberPort::staticClass(), "_outputMagnification", true));
        _outputSwipeX = ksCast<VXNumberPort>(make(VXNumberPort::staticClass(), "_outputSwipeX", true));
        _outputSwipeY = ksCast<VXNumberPort>(make(VXNumberPort::staticClass(), "_outputSwipeY", true));
    } else {
        drop(_outputRotation, true);
        drop(_outputMagnification, true);
        drop(_outputSwipeX, true);
        drop(_outputSwipeY, true);
        // Without multitouch the rotation and magnification outputs are gone, so integrating them
        // has no meaning and both settings go off as well. The setters are called directly rather
        // than through the properties, so observers are told here, with the did calls in reverse
        // order to nest within the will calls.
        willChangeValueForKey("integrateRotation");
        willChangeValueForKey("integrateMagnification");
        setIntegrateRotation(false);
        setIntegrateMagnification(false);
        didChangeValueForKey("integrateMagnification");
        didChangeValueForKey("integrateRotation");
    }
    stateUpdated();
}

// The reset input depends on this setting alone. It can exist while _outputRotation does not,
// which is why execute tests both.
void VXMouse::setIntegrateRotation(bool on) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on == integrateRotation_) return;
    integrateRotation_ = on;
    if (on)
        _inputResetRotation = ksCast<VXBooleanPort>(make(VXBooleanPort::staticClass(), "_inputResetRotation", false));
    else
        drop(_inputResetRotation, false);
    stateUpdated();
}

// Works as setIntegrateRotation does, for the magnification reset input.
void VXMouse::setIntegrateMagnification(bool on) {
    // A frame holds the graph lock (when the host installed one): the ports change between frames.
    GFGraphLockScope frame(this);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on == integrateMagnification_) return;
    integrateMagnification_ = on;
    if (on)
        _inputResetMagnification =
            ksCast<VXBooleanPort>(make(VXBooleanPort::staticClass(), "_inputResetMagnification", false));
    else
        drop(_inputResetMagnification, false);
    stateUpdated();
}

// Lists the optional inputs that exist right now. The casts give the list one element type, since
// the ports are of different classes.
std::vector<GFPort*> VXMouse::ownInputs() const {
    std::vector<GFPort*> ports;
    for (VXPort* p : {static_cast<VXPort*>(_inputResetScroll), static_cast<VXPort*>(_inputScrollFactor),
                      static_cast<VXPort*>(_inputResetRotation), static_cast<VXPort*>(_inputResetMagnification)})
        if (p) ports.push_back(p);
    return ports;
}

std::optional<KsDictionary> VXMouse::state() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // The optional inputs are saved separately from the base state; if that fails, no partial
    // state is returned.
    if (!saveCustomInputPortStates(ownInputs(), *state)) return std::nullopt;
    return state;
}

bool VXMouse::setState(const KsDictionary& state) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const bool ok = VXPatch::setState(state);
    // ownInputs is asked only after the base has taken the state, so it lists the inputs that
    // exist by then.
    restoreCustomInputPortStates(ownInputs(), state);
    return ok;
}

bool VXMouse::setup(VXContext* context) {
    // Positions are scaled to the bounds of a graphics context, so any other context is refused
    // before the base is set up.
    if (!dynamic_cast<VXGraphicsContext*>(context)) return false;
    if (!VXPatch::setup(context)) return false;
    // Empty bounds keep followBounds from moving the zero position until a first location has
    // arrived.
    bounds_ = DyRectMake(0, 0, 0, 0);
    for (VXNumberPort* p : {outputX, outputY, outputScrollX, outputScrollY, outputScrollZ}) p->setDoubleValue(0);
    for (VXBooleanPort* p : {outputButton1, outputButton2, outputButton3}) p->setBooleanValue(false);
    return true;
}

double VXMouse::nextExecutionTime(VXContext*, double time, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Any event calls for an execution, even of a type that execute ignores.
    if (VXRuntimeEventFromArguments(arguments)) return time;
    // A reset input that is on asks for an execution at every query, so the reset lasts as long as
    // the input does.
    if (integrate_ && isOn(_inputResetScroll)) return time;
    if (isOn(_inputResetRotation) || isOn(_inputResetMagnification)) return time;
    if (std::optional<DyPoint> location = VXRuntimeMouseLocationFromArguments(arguments))
        if (!(location->x == outputX->doubleValue()) || !(location->y == outputY->doubleValue())) return time;
    return INFINITY;
}

bool VXMouse::execute(VXContext* context, double, const KsDictionary& arguments) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    takePosition(context, arguments, bounds_, outputX, outputY);
    // The base is what a scroll event adds to. When integrating it is the present output: base
    // 0.5, factor 0.01 and a deltaY of 10 give 0.6.
    double baseX = 0, baseY = 0, baseZ = 0, factor = 1;
    if (integrate_ && !isOn(_inputResetScroll)) {
        baseX = outputScrollX->doubleValue();
        baseY = outputScrollY->doubleValue();
        baseZ = outputScrollZ->doubleValue();
        factor = _inputScrollFactor ? _inputScrollFactor->doubleValue() : 1;
    } else {
        // The base stays 0 here, so a scroll event in this execution shows its own delta, and one
        // without a scroll event leaves all three at 0.
        for (VXNumberPort* p : {outputScrollX, outputScrollY, outputScrollZ}) p->setDoubleValue(0);
    }
    // The resets come before the event is handled, so a gesture in the same execution counts from
    // 0.
    if (isOn(_inputResetRotation) && _outputRotation) _outputRotation->setDoubleValue(0);
    if (isOn(_inputResetMagnification) && _outputMagnification) _outputMagnification->setDoubleValue(0);
    KsEvent* e = VXRuntimeEventFromArguments(arguments);
    if (!e) return true;
    switch (e->type()) {
        // Buttons change only on their own down and up events and hold their value in between.
        case KsLeftMouseDown: outputButton1->setBooleanValue(true); break;
        case KsLeftMouseUp: outputButton1->setBooleanValue(false); break;
        case KsRightMouseDown: outputButton2->setBooleanValue(true); break;
        case KsRightMouseUp: outputButton2->setBooleanValue(false); break;
        // All further buttons share this one output, so releasing one of them turns it off even if
        // another is still down.
        case KsOtherMouseDown: outputButton3->setBooleanValue(true); break;
        case KsOtherMouseUp: outputButton3->setBooleanValue(false); break;
        case KsScrollWheel:
            // The horizontal delta is subtracted and the other two are added: base 0.5, factor
            // 0.01 and a deltaX of 10 give 0.4.
            outputScrollX->setDoubleValue(baseX - e->deltaX() * factor);
            outputScrollY->setDoubleValue(baseY + e->deltaY() * factor);
            outputScrollZ->setDoubleValue(baseZ + e->deltaZ() * factor);
            break;
        case KsEventTypeRotate:
            // The port is missing while multitouch is off. With integration, an output of 30 and
            // an event of 5 give 35; without it the output becomes 5.
            if (_outputRotation)
                _outputRotation->setDoubleValue(double(e->rotation()) +
                                                (integrateRotation_ ? _outputRotation->doubleValue() : 0));
            break;
        case KsEventTypeMagnify:
            if (_outputMagnification)
                _outputMagnification->setDoubleValue(
                    e->magnification() + (integrateMagnification_ ? _outputMagnification->doubleValue() : 0));
            break;
        case KsEventTypeSwipe:
            // Swipes are not summed up, and the values stay until the next swipe. The horizontal
            // sign is flipped as for scrolling.
            if (_outputSwipeX) _outputSwipeX->setDoubleValue(-e->deltaX());
            if (_outputSwipeY) _outputSwipeY->setDoubleValue(e->deltaY());
            break;
        default: break;
    }
    return true;
}

void VXMouse::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    // The bounds message is handled here in full; every other message goes on to the base.
    if (name == kBoundsDidChange)
        followBounds(message, bounds_, outputX, outputY);
    else
        VXPatch::receiveMessage(message, name, attributes);
}

bool VXTablet::setup(VXContext* context) {
    if (!dynamic_cast<VXGraphicsContext*>(context)) return false;
    if (!VXPatch::setup(context)) return false;
    for (VXNumberPort* p : {outputX, outputY, outputTiltX, outputTiltY, outputPressure}) p->setDoubleValue(0);
    for (VXBooleanPort* p : {outputTipButton, outputLowerButton, outputUpperButton}) p->setBooleanValue(false);
    return true;
}

bool VXTablet::execute(VXContext* context, double, const KsDictionary& arguments) {
    // The position follows any location in the arguments, whether or not the event comes from a
    // pen.
    takePosition(context, arguments, bounds_, outputX, outputY);
    KsEvent* e = VXRuntimeEventFromArguments(arguments);
    if (!e) return true;
    // A tablet point is pen data by its type alone. Mouse events carry it only when their subtype
    // says so, and the switch below checks that.
    bool pen = e->type() == KsTabletPoint;
    switch (e->type()) {
        case KsLeftMouseDown:
        case KsLeftMouseUp:
        case KsRightMouseDown:
        case KsRightMouseUp:
        case KsLeftMouseDragged:
        case KsRightMouseDragged:
        case KsOtherMouseDown:
        case KsOtherMouseUp:
        case KsOtherMouseDragged: pen = e->subtype() == KsTabletPointEventSubtype; break;
        default: break;
    }
    // An ordinary mouse event leaves tilt, pressure and the buttons at the last pen values.
    if (!pen) return true;
    outputTiltX->setDoubleValue(e->tilt().x);
    outputTiltY->setDoubleValue(e->tilt().y);
    outputPressure->setDoubleValue(double(e->pressure()));
    // Each output tests its own bit of the mask, so the tip and the side buttons can be on
    // together.
    outputTipButton->setBooleanValue(e->buttonMask() & KsPenTipMask);
    outputLowerButton->setBooleanValue(e->buttonMask() & KsPenLowerSideMask);
    outputUpperButton->setBooleanValue(e->buttonMask() & KsPenUpperSideMask);
    return true;
}

void VXTablet::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    if (name == kBoundsDidChange)
        followBounds(message, bounds_, outputX, outputY);
    else
        VXPatch::receiveMessage(message, name, attributes);
}

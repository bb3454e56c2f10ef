/*
 * Turns a change of the input's timestamp into a signal that is on for one execution. execute
 * compares the input's stamp with the last one seen, and nextExecutionTime asks for another run
 * while a change is pending or the signal is still on, so that it gets switched off again. setup
 * has to come first, as it resets the remembered stamp. The input's class can be changed, which
 * replaces the port and keeps its incoming link.
 */
#include "patches/values/flow/VXWatcher.h"

#include <limits>
#include <vector>

#include "graph/GFConnection.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXWatcher)

namespace {

constexpr const char* kPortClassKey = "portClass";

// A class qualifies only if looking up its own name leads back to the same class, so a class that
// could not be found again by name is refused.
bool isUsablePortClass(const KsClass* cls) { return cls && PortClassFromString(cls->name()) == cls; }

// "Number" for the number port family.
std::string typeName(const KsClass* base) {
    // Strips the prefix and the suffix independently: "VXIndexPort" gives "Index", a name with
    // neither stays whole, and a null class gives an empty string.
    std::string name = base ? base->name() : std::string();
    if (name.rfind("VX", 0) == 0) name.erase(0, 2);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Port") == 0) name.erase(name.size() - 4);
    return name;
}

}  // namespace

void VXWatcher::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor portClass;
        portClass.get = [](const KsObject& o) {
            return KsClassObject::valueOf(static_cast<const VXWatcher&>(o).portClass());
        };
        portClass.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXWatcher&>(o).setPortClass(KsClassObject::classOf(v));
        };
        KsProperties<VXWatcher>(VXWatcher::staticClass()).add(kPortClassKey, portClass);
        return true;
    }();
    (void)defined;
}

// Creates the first input; with no port yet, portClass() is null and the call is not taken for an
// unchanged class.
bool VXWatcher::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    setPortClass(VXVirtualPort::staticClass());
    return input_ != nullptr;
}

KsClass* VXWatcher::portClass() const { return input_ ? input_->ksClass() : nullptr; }

// The resume object ends the notification pause on every way out, after the new port is linked and
// named.
void VXWatcher::setPortClass(KsClass* cls) {
    if (!isUsablePortClass(cls) || cls == portClass()) return;
    pauseNotifications();
    struct Resume {
        VXWatcher* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};
    GFGraph* parent = graph();
    const std::optional<KsDictionary> attributes = this->attributes();
    Ref<GFPort> upstream;
    if (input_) {
        if (parent)
            for (GFConnection* link : parent->connections())
                if (link->destinationPort() == input_) upstream = Ref<GFPort>(link->sourcePort());
        // Cleared before the deletion, so portClass() and execute see no input rather than a port
        // being removed.
        input_ = nullptr;
        deleteInputForKey("input");
    }
    std::optional<KsDictionary> inAttributes;
    if (attributes)
        if (const KsDictionary* d = attributes->findDict("_inAttributes")) inAttributes = *d;
    input_ = createInputWithPortClass(cls, "input", inAttributes);
    if (input_ && upstream && parent) parent->createConnectionFromPort(upstream.get(), input_, std::nullopt);
    // The format comes from the attribute file: the safe formatter treats anything unexpected
    // literally.
    if (attributes)
        if (const std::string* format = attributes->findString("_nameFormat"); format && input_)
            setCustomizedName(KsFormat(*format, typeName(input_->baseClass())));
    stateUpdated();
}

// The value stored here marks that no stamp has been seen yet. The first execution then records
// the input's stamp without raising the signal.
bool VXWatcher::setup(VXContext* context) {
    lastTimestamp_ = 4294967295ull;
    return VXPatch::setup(context);
}

// Whatever timebase is asked for, the base class is given the idle one.
void VXWatcher::updateTimebase(int32_t) { VXPatch::updateTimebase(kVXTimebaseIdle); }

bool VXWatcher::execute(VXContext*, double, const KsDictionary&) {
    // Without an input the stamp equals the remembered one, so the signal simply goes off.
    const uint64_t stamp = input_ ? input_->_timestamp() : lastTimestamp_;
    if (stamp != lastTimestamp_) {
        outputSignal->setBooleanValue(lastTimestamp_ != 4294967295ull);
        lastTimestamp_ = stamp;
    } else {
        outputSignal->setBooleanValue(false);
    }
    return true;
}

// Suppose the stamp goes from 7 to 9: execute turns the signal on and remembers 9, this returns t
// because the signal is on, the next execute finds 9 again and turns it off, and this then returns
// infinity until the stamp changes.
double VXWatcher::nextExecutionTime(VXContext*, double t, const KsDictionary&) {
    if ((input_ && input_->_timestamp() != lastTimestamp_) || outputSignal->booleanValue()) return t;
    return std::numeric_limits<double>::infinity();
}

std::optional<KsValue> VXWatcher::serializedValueForStateKey(const std::string& key) const {
    if (key != kPortClassKey) return VXPatch::serializedValueForStateKey(key);
    KsClass* cls = portClass();
    if (!cls) return std::nullopt;
    return KsValue(StringFromPortClass(cls));
}

void VXWatcher::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key != kPortClassKey) return VXPatch::setSerializedValueForStateKey(value, key);
    const std::string* name = value ? value->getIfString() : nullptr;
    // A missing, non-string or unresolved name leaves the current class in place.
    if (KsClass* cls = name ? VXValuePortClassFromString(*name, this) : nullptr) setPortClass(cls);
}

std::optional<KsDictionary> VXWatcher::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    std::vector<GFPort*> inputs;
    if (input_) inputs.push_back(input_);
    if (!saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    return state;
}

bool VXWatcher::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    std::vector<GFPort*> inputs;
    if (input_) inputs.push_back(input_);
    // The port states are restored even when the base class reported failure; the result is true
    // only if both succeeded.
    return restoreCustomInputPortStates(inputs, state) && ok;
}

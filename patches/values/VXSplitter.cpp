/*
 * Relays one value from an input port to an output port, both built at run time from a chosen port
 * class. The class is not stored separately: portClass reads it back from the input port, so ports
 * and class cannot disagree. Initialisation, the "portClass" property and the restoring of a saved
 * class name all go through setPortClass, which swaps the ports and rebuilds their links.
 */
#include "patches/values/VXSplitter.h"

#include <vector>

#include "graph/GFConnection.h"
#include "platform/Ks/KsFormat.h"
#include "platform/Ks/KsScopeGuard.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_PATCH_CLASS(VXSplitter)

namespace {

constexpr const char* kPortClassKey = "portClass";

// Whether `cls` is a port class the splitter can make its ports of: one of the registered port
// classes that names from files resolve to.
bool isUsablePortClass(const KsClass* cls) { return cls && PortClassFromString(cls->name()) == cls; }

// The class a pointer value names, when it is a defined class: pointers that name nothing known
// are never followed.
KsClass* classFromValue(const KsValue& value) {
    const KsBoxed* boxed = value.getIfBoxed();
    if (!boxed || boxed->type != KsBoxedType::Pointer || !boxed->pointer) return nullptr;
    for (KsClass* cls : KsClass::allClasses())
        if (cls == boxed->pointer) return cls;
    return nullptr;
}

std::optional<KsDictionary> attributeDictionary(const std::optional<KsDictionary>& attributes, const char* key) {
    if (!attributes) return std::nullopt;
    if (const KsDictionary* d = attributes->findDict(key)) return *d;
    return std::nullopt;
}

// "Number" for the number port family, "Virtual" for the virtual one.
std::string typeName(const KsClass* base) {
    std::string name = base ? base->name() : std::string();
    if (name.rfind("VX", 0) == 0) name.erase(0, 2);
    // The size test comes first because size() - 4 would wrap round on a shorter name and compare
    // would throw. "VXNumberPort" becomes "NumberPort", then "Number"; a null class gives an empty
    // string.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Port") == 0) name.erase(name.size() - 4);
    return name;
}

}  // namespace

void VXSplitter::defineProperties() {
    // The static initialiser runs once, so the property is added a single time however many
    // splitters are initialised.
    static const bool defined = [] {
        KsPropertyAccessor portClass;
        portClass.get = [](const KsObject& o) {
            return KsValue::pointer(static_cast<const VXSplitter&>(o).portClass());
        };
        portClass.set = [](KsObject& o, const KsValue& v) { static_cast<VXSplitter&>(o).setPortClass(classFromValue(v)); };
        // Null and unknown pointers fail here too, since classFromValue turns both into null. The
        // setter reports nothing for such values; setPortClass just returns.
        portClass.validate = [](const KsObject&, KsValue& v, std::string& error) {
            if (isUsablePortClass(classFromValue(v))) return true;
            error = KsFormat("%@ is not a port class", v);
            return false;
        };
        KsProperties<VXSplitter>(VXSplitter::staticClass()).add(kPortClassKey, portClass);
        return true;
    }();
    (void)defined;
}

bool VXSplitter::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    setPortClass(VXVirtualPort::staticClass());
    // setPortClass returns nothing, so a port that could not be created shows only as a null
    // member.
    return input_ && output_;
}

KsClass* VXSplitter::portClass() const {
    if (!input_) return nullptr;
    KsClass* cls = input_->ksClass();
    // The input of an index splitter has a class of its own, which is mapped back here so that
    // callers and saved states see VXIndexPort.
    return cls == VXSplitterIndexPort::staticClass() ? VXIndexPort::staticClass() : cls;
}

void VXSplitter::setPortClass(KsClass* cls) {
    // Before the first ports exist portClass() is null, which no usable class equals, so the first
    // call goes on to build them.
    if (!isUsablePortClass(cls) || cls == portClass()) return;
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    GFGraph* parent = graph();
    // Read before the old ports are deleted, as the new ones are created with these attributes.
    std::optional<KsDictionary> attributes = this->attributes();

    // The links on either side are made again on the new ports.
    Ref<GFPort> upstream;
    // Gathered while input_ and output_ still point to the old ports, which the comparisons need.
    // The references hold the far ports until they are linked again. The input keeps one source,
    // the output any number of destinations.
    std::vector<Ref<GFPort>> downstream;
    if (parent)
        for (GFConnection* link : parent->connections()) {
            if (input_ && link->destinationPort() == input_) upstream = Ref<GFPort>(link->sourcePort());
            if (output_ && link->sourcePort() == output_) downstream.emplace_back(link->destinationPort());
        }

    if (input_) {
        // Cleared before the deletion, so that code running during it finds null, which execute
        // and _forwardRenderingFlag check for, and not a port being removed.
        input_ = nullptr;
        deleteInputForKey("input");
    }
    // For VXIndexPort the input becomes a VXSplitterIndexPort while the output stays a
    // VXIndexPort; other classes serve both sides.
    KsClass* inputClass = cls == VXIndexPort::staticClass() ? VXSplitterIndexPort::staticClass() : cls;
    input_ = createInputWithPortClass(inputClass, "input", attributeDictionary(attributes, "_inAttributes"));
    if (input_ && upstream && parent) parent->createConnectionFromPort(upstream.get(), input_, std::nullopt);

    if (output_) {
        output_ = nullptr;
        deleteOutputForKey("output");
    }
    output_ = createOutputWithPortClass(cls, "output", attributeDictionary(attributes, "_outAttributes"));
    if (output_ && parent)
        for (const Ref<GFPort>& destination : downstream)
            parent->createConnectionFromPort(output_, destination.get(), std::nullopt);

    // A name format, when present, renames the patch after its new type: "%@ Splitter" with a base
    // class VXNumberPort gives "Number Splitter".
    if (attributes)
        if (const std::string* format = attributes->findString("_nameFormat"); format && input_)
            setCustomizedName(KsFormat(*format, typeName(input_->baseClass())));
    stateUpdated();
}

void VXSplitter::_forwardRenderingFlag() {
    if (!input_ || !output_) return;
    if (output_->_flags() & kVXPortFlagRenderingUse)
        input_->_setFlags(kVXPortFlagRenderingUse);
    else
        input_->_unsetFlags(kVXPortFlagRenderingUse);
}

bool VXSplitter::execute(VXContext* context, double, const KsDictionary&) {
    if (!input_ || !output_) return false;
    return output_->takeValue(context, input_);
}

std::optional<KsValue> VXSplitter::serializedValueForStateKey(const std::string& key) const {
    if (key != kPortClassKey) return VXPatch::serializedValueForStateKey(key);
    KsClass* cls = portClass();
    if (!cls) return std::nullopt;
    // A pointer means nothing in another run, so the name is stored in its place.
    return KsValue(StringFromPortClass(cls));
}

void VXSplitter::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key != kPortClassKey) return VXPatch::setSerializedValueForStateKey(value, key);
    // Saved states name the class; a name that is not a registered port class, or no name at
    // all, leaves the current class.
    const std::string* name = value ? value->getIfString() : nullptr;
    if (KsClass* cls = name ? PortClassFromString(*name) : nullptr) setPortClass(cls);
}

std::optional<KsDictionary> VXSplitter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    std::vector<GFPort*> inputs, outputs;
    if (input_) inputs.push_back(input_);
    if (output_) outputs.push_back(output_);
    // If either side fails to save, no state is returned at all, not a partial one.
    if (!saveCustomInputPortStates(inputs, *state) || !saveCustomOutputPortStates(outputs, *state))
        return std::nullopt;
    return state;
}

bool VXSplitter::setState(const KsDictionary& state) {
    // The base goes first because restoring the class may replace both ports; pointers collected
    // earlier would then be stale. Its failure is kept in ok and returned at the end, so the port
    // states are still attempted.
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> inputs, outputs;
    if (input_) inputs.push_back(input_);
    if (output_) outputs.push_back(output_);
    if (!restoreCustomInputPortStates(inputs, state)) return false;
    return restoreCustomOutputPortStates(outputs, state) && ok;
}

/*
 * Defines the object-valued port classes for the runtime and carries out how they store, convert
 * and pull values. Writes made here end in VXVirtualPort::setRawValue, which drops equal values
 * and surrounds the others with change notices. Object ports put a class check before it through
 * setObject, and structure ports first turn dictionaries, arrays and single values into a
 * VXStructure. Across a link, canConnectToPort judges the classes when the link is made and
 * takeValue moves the value later.
 */
#include "runtime/VXObjectPorts.h"

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "runtime/VXMesh.h"
#include "runtime/VXStructure.h"

KS_DEFINE_CLASS(VXVirtualPort, VXPort, ksFactory<VXVirtualPort>())
KS_REGISTER_CLASS(VXVirtualPort)
KsClass* VXObjectPort::staticClass() {
    // The record is made once, on the first call. Its factory runs when an instance is asked for,
    // so the class can still be looked up and serve as a parent although making one raises.
    static KsClass* record = KsClass::define("VXObjectPort", VXVirtualPort::staticClass(), []() -> Ref<KsObject> {
        GFThrowException(VXObjectPort::staticClass(), "allocWithZone:", KsGenericException,
                         "\"%@\" is an abstract class that cannot be instantiated", std::string("VXObjectPort"));
    });
    return record;
}
KS_REGISTER_CLASS(VXObjectPort)
KS_DEFINE_CLASS(VXStructurePort, VXObjectPort, ksFactory<VXStructurePort>())
KS_REGISTER_CLASS(VXStructurePort)
KS_DEFINE_CLASS(VXStructureDictionaryPort, VXStructurePort, ksFactory<VXStructureDictionaryPort>())
KS_REGISTER_CLASS(VXStructureDictionaryPort)
KS_DEFINE_CLASS(VXStructureArrayPort, VXStructurePort, ksFactory<VXStructureArrayPort>())
KS_REGISTER_CLASS(VXStructureArrayPort)
KS_DEFINE_CLASS(VXStructureFmVectorPort, VXStructurePort, ksFactory<VXStructureFmVectorPort>())
KS_REGISTER_CLASS(VXStructureFmVectorPort)
KS_DEFINE_CLASS(VXMeshPort, VXObjectPort, ksFactory<VXMeshPort>())
KS_REGISTER_CLASS(VXMeshPort)
KS_DEFINE_CLASS(VXSplitterIndexPort, VXIndexPort, ksFactory<VXSplitterIndexPort>())
KS_REGISTER_CLASS(VXSplitterIndexPort)
KS_DEFINE_CLASS(VXMultiplexerVirtualPort, VXVirtualPort, ksFactory<VXMultiplexerVirtualPort>())
KS_REGISTER_CLASS(VXMultiplexerVirtualPort)
KS_DEFINE_CLASS(VXMultiplexerBooleanPort, VXBooleanPort, ksFactory<VXMultiplexerBooleanPort>())
KS_REGISTER_CLASS(VXMultiplexerBooleanPort)
KS_DEFINE_CLASS(VXMultiplexerIndexPort, VXIndexPort, ksFactory<VXMultiplexerIndexPort>())
KS_REGISTER_CLASS(VXMultiplexerIndexPort)
KS_DEFINE_CLASS(VXMultiplexerNumberPort, VXNumberPort, ksFactory<VXMultiplexerNumberPort>())
KS_REGISTER_CLASS(VXMultiplexerNumberPort)
KS_DEFINE_CLASS(VXMultiplexerColorPort, VXColorPort, ksFactory<VXMultiplexerColorPort>())
KS_REGISTER_CLASS(VXMultiplexerColorPort)
KS_DEFINE_CLASS(VXMultiplexerStringPort, VXStringPort, ksFactory<VXMultiplexerStringPort>())
KS_REGISTER_CLASS(VXMultiplexerStringPort)
KS_DEFINE_CLASS(VXMultiplexerStructurePort, VXStructurePort, ksFactory<VXMultiplexerStructurePort>())
KS_REGISTER_CLASS(VXMultiplexerStructurePort)
KS_DEFINE_CLASS(VXMultiplexerMeshPort, VXMeshPort, ksFactory<VXMultiplexerMeshPort>())
KS_REGISTER_CLASS(VXMultiplexerMeshPort)

// ---- virtual ----

VXVirtualPort::VXVirtualPort() = default;
VXVirtualPort::~VXVirtualPort() = default;

bool VXVirtualPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    if (!VXPort::initWithNode(node, arguments)) return false;
    _setFlags(kVXPortFlagVirtual);
    return true;
}

void VXVirtualPort::setRawValue(const KsValue& value) {
    if (value == value_) return;
    // The notices must enclose the store: whoever reacts to the first can still read the old
    // value, and whoever reacts to the second reads the new one.
    willChangeValue();
    value_ = value;
    didChangeValue();
}

bool VXVirtualPort::takeValue(VXContext*, VXPort* source) {
    if (!source) return false;
    // The raw value is taken from the port behind any proxy, because value() may convert: a
    // structure port answers a dictionary there, and the VXStructure itself would be lost.
    if (auto* v = dynamic_cast<VXVirtualPort*>(FindOriginalPort(source)))
        setRawValue(v->rawValue());
    else
        setRawValue(source->value());
    return true;
}

void VXVirtualPort::_setConnectedPort(VXPort* port) {
    VXPort::_setConnectedPort(port);
    // Making a link and cutting one (null port) both empty the port, so an object pulled over the
    // old link is neither shown nor kept alive by this port afterwards.
    setRawValue(KsValue());
}

void VXVirtualPort::_setProxyPort(VXProxyPort* port) {
    // A second proxy is refused before the value is touched, so the failed call leaves the port as
    // it was.
    if (port && proxyPort()) VXPort::_setProxyPort(port);  // raises
    // An input gets its value from the proxy from now on, so its own is dropped; an output keeps
    // what it holds.
    if (isInput()) setRawValue(KsValue());
    VXPort::_setProxyPort(port);
}

// ---- object ----

VXObjectPort::VXObjectPort() = default;

bool VXObjectPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    if (!VXVirtualPort::initWithNode(node, arguments)) return false;
    // takeValue casts a port with this flag to VXVirtualPort unchecked, so a class outside that
    // family must not set it.
    _setFlags(kVXPortFlagObject);
    return true;
}

KsClass* VXObjectPort::objectClass() const {
    GFThrowException(this, "objectClass", KsInternalInconsistencyException, "Function not implemented");
}

bool VXObjectPort::isInstance(const KsValue& value) const {
    KsObject* o = value.getIfObject();
    return o && o->isKindOf(objectClass());
}

bool VXObjectPort::setObject(const KsValue& object) {
    if (!object.isNull() && !isInstance(object)) return false;
    setRawValue(object);
    return true;
}

std::string VXObjectPort::valueClass() const { return objectClass()->name(); }

bool VXObjectPort::acceptValuesOfClass(const std::string& className) const {
    KsClass* cls = KsClass::named(className);
    // A name the runtime does not know is refused rather than raised.
    return cls && cls->isSubclassOf(objectClass());
}

bool VXObjectPort::setValue(const KsValue& value) { return setObject(value); }

bool VXObjectPort::canConnectToPort(const VXPort* source) const {
    if (!source) return false;
    // A plain virtual port may hold anything, so the link is allowed and the value is judged when
    // takeValue pulls it.
    if (source->baseClass() == VXVirtualPort::staticClass()) return true;
    if (source->_flags() & kVXPortFlagObject) {
        // The flag can come from a proxy, which has no object class of its own; the port behind it
        // is asked instead.
        auto* o = dynamic_cast<const VXObjectPort*>(FindOriginalPort(source));
        return o && o->objectClass()->isSubclassOf(objectClass());
    }
    // Scalar sources are judged by class name. Structure ports accept any name, so a number port
    // can feed one.
    return acceptValuesOfClass(source->valueClass());
}

bool VXObjectPort::takeValue(VXContext*, VXPort* source) {
    if (!source) return false;
    VXPort* original = FindOriginalPort(source);
    if (original->_flags() & kVXPortFlagObject) {
        // Stored without a class check, relying on canConnectToPort having compared the two object
        // classes.
        setRawValue(static_cast<VXVirtualPort*>(original)->rawValue());
        return true;
    }
    if (auto* v = dynamic_cast<VXVirtualPort*>(original)) {
        // An instance is shared as it is. Anything else goes to setValue, which a structure port
        // uses to convert and the base class to refuse, keeping the old value.
        if (isInstance(v->rawValue())) {
            setRawValue(v->rawValue());
            return true;
        }
        return setValue(v->rawValue());
    }
    return setValue(source->value());
}

std::string VXObjectPort::description() const {
    std::optional<std::string> k = key();
    return KsFormat("<%@ = %p \"%@\" | owner = %@ | object = %@>", className(), static_cast<const void*>(this),
                    k ? KsValue(*k) : KsValue(), static_cast<const KsObject*>(node()), object());
}

// ---- structure ----

VXStructurePort::VXStructurePort() = default;
KsClass* VXStructurePort::objectClass() const { return VXStructure::staticClass(); }
VXStructure* VXStructurePort::structureValue() const { return rawValue().getIfObject<VXStructure>(); }

void VXStructurePort::setStructureValue(const KsValue& structure) {
    if (!setObject(structure))
        GFThrowException(this, "setStructureValue:", KsInvalidArgumentException, "setObject: failed with %@",
                         structure);
}

KsValue VXStructurePort::value() const {
    VXStructure* s = structureValue();
    // Callers of value() see a dictionary; code that needs the object itself reads rawValue() or
    // structureValue().
    return s ? KsValue(s->dictionaryRepresentation()) : KsValue();
}

bool VXStructurePort::setValue(const KsValue& value) {
    // Null empties the port, and a structure is stored as the same object, with no conversion.
    if (value.isNull() || isInstance(value)) return setObject(value);
    Ref<VXStructure> made;
    if (const KsDictionary* d = value.getIfDictionary()) {
        made = VXStructure::makeWithDictionary(*d);
    } else if (const KsArray* a = value.getIfArray()) {
        made = VXStructure::makeWithArray(*a);
    } else {
        made = VXStructure::make();
        // A value that is neither dictionary nor array becomes the single member of a new
        // structure: 5 is stored as member = 5.
        made->addMember(value, KsValue("member"));
    }
    if (!made) return false;
    return setObject(KsValue(made));
}

std::optional<KsValue> VXStructurePort::stateValue() const {
    VXStructure* s = structureValue();
    if (!s) return std::nullopt;
    std::optional<KsBytes> data = KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<VXStructure>(s)));
    if (!data) return std::nullopt;
    return KsValue::data(std::move(*data));
}

bool VXStructurePort::setStateValue(const KsValue& value) {
    if (value.isNull()) return setObject(KsValue());
    const KsBytes* data = value.getIfData();
    if (!data) return false;
    std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*data, {VXStructure::staticClass()});
    // The decoded root is checked as well, and a failed decoding leaves the current structure in
    // place.
    if (!decoded || !isInstance(*decoded)) return false;
    return setObject(*decoded);
}

// ---- mesh ----

VXMeshPort::VXMeshPort() = default;
KsClass* VXMeshPort::objectClass() const { return VXMesh::staticClass(); }
VXMesh* VXMeshPort::meshValue() const { return rawValue().getIfObject<VXMesh>(); }

void VXMeshPort::setMeshValue(const KsValue& mesh) {
    // A refusal, for a value neither null nor a VXMesh, is raised here, while setObject merely
    // answers false.
    if (!setObject(mesh))
        GFThrowException(this, "setMeshValue:", KsInvalidArgumentException, "setObject: failed with %@", mesh);
}

// ---- splitter index ----

void VXSplitterIndexPort::setLabels(const std::optional<KsArray>& labels) {
    if (labels_ == labels) return;
    labels_ = labels;
}

std::optional<KsDictionary> VXSplitterIndexPort::attributes() const {
    std::optional<KsDictionary> attributes = VXIndexPort::attributes();
    if (!labels_) return attributes;
    // The labels are added to what the index port already describes; without such attributes the
    // dictionary starts empty.
    KsDictionary copy = attributes ? *attributes : KsDictionary();
    copy.set("menu", *labels_);
    return copy;
}

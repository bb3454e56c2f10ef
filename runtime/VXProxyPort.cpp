/*
 * Forwards the work of a published port to the port it stands for, so the value itself is kept in
 * one place, on the original. The general value protocol hands each call to the direct original,
 * which may itself be published and passes it on, while the typed accessors go straight to the end
 * of the chain and check its type there. Links are the exception: they are stored on the published
 * port itself. Initialisation ties the two ports together and deletion from the node unties them.
 */
#include "runtime/VXProxyPort.h"

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS_FLAGS(VXProxyPort, VXPort, ksFactory<VXProxyPort>(), KsClass::kFinal)
KS_REGISTER_CLASS(VXProxyPort)

VXProxyPort::VXProxyPort() = default;
VXProxyPort::~VXProxyPort() = default;

bool VXProxyPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    // Checked before the base initialiser runs, so an instance of any other class raises without
    // touching the node or the original.
    if (ksClass() != staticClass())
        GFThrowException(ksClass(), "allocWithZone:", KsGenericException, "\"%@\" cannot be subclassed", className());
    if (!VXPort::initWithNode(node, arguments)) return false;
    VXPort* port = ksCast<VXPort>(originalPort());
    if (!port) GFThrowException(this, "initWithNode:arguments:", KsGenericException, "This is not a proxy port");
    // Just the virtual and object bits carry over: original flags of 0x60001 are masked to
    // 0x40000, dropping the system and ivar bits.
    _setFlags(port->_flags() & (kVXPortFlagVirtual | kVXPortFlagObject));
    // baseClass() raises when the original has no family. Coming before the back link is set, that
    // leaves the original without a pointer to a half-made port.
    _setBaseClass(port->baseClass());
    port->_setProxyPort(this);
    return true;
}

void VXProxyPort::portWillDeleteFromNode() {
    // The original holds a plain pointer to this port, which would dangle if it were not cleared
    // here.
    if (VXPort* port = original()) port->_setProxyPort(nullptr);
    VXPort::portWillDeleteFromNode();
}

VXPort* VXProxyPort::original() const { return ksCast<VXPort>(originalPort()); }

namespace {
template <class T>
T* originalAs(const VXProxyPort* proxy) {
    // For a number port published through two macros, this skips the inner published port and
    // yields the number port. A missing original or another type gives null.
    return dynamic_cast<T*>(FindOriginalPort(proxy->original()));
}
}  // namespace

KsValue VXProxyPort::value() const { return original() ? original()->value() : KsValue(); }
// False can mean a missing original as well as a refusal by the original.
bool VXProxyPort::setValue(const KsValue& v) { return original() && original()->setValue(v); }
bool VXProxyPort::acceptValuesOfClass(const std::string& c) const {
    return original() && original()->acceptValuesOfClass(c);
}
std::string VXProxyPort::valueClass() const { return original() ? original()->valueClass() : std::string(); }
std::optional<KsValue> VXProxyPort::stateValue() const { return original() ? original()->stateValue() : std::nullopt; }
bool VXProxyPort::setStateValue(const KsValue& v) { return original() && original()->setStateValue(v); }
// The value lands in the original, so it is the original's timestamp that moves; _timestamp()
// below reports that one, not this port's own counter.
bool VXProxyPort::takeValue(VXContext* c, VXPort* s) { return original() && original()->takeValue(c, s); }
bool VXProxyPort::canConnectToPort(const VXPort* s) const { return original() && original()->canConnectToPort(s); }
uint64_t VXProxyPort::_timestamp() const { return original() ? original()->_timestamp() : 0; }

void VXProxyPort::_setConnectedPort(VXPort* port) {
    // An interaction output drives a single published interaction input: the source's other
    // links in the outer graph go first.
    VXPort* root = FindOriginalPort(this);
    bool interaction = false;
    // Compares names up the superclass chain, so families derived from the interaction port count
    // too.
    for (KsClass* c = root ? root->baseClass() : nullptr; c; c = c->superclass())
        if (c->name() == "VXInteractionPort") interaction = true;
    // A null port means unlinking, and then no other link is touched.
    if (port && interaction && node())
        if (GFGraph* outer = node()->graph())
            for (GFConnection* link : outer->connections())
                if (link->sourcePort() == port) outer->deleteConnection(link);
    // The link is recorded on this port and is not passed to the original.
    VXPort::_setConnectedPort(port);
}

KsDictionary VXProxyPort::_argumentsFromAttributesKey(const std::string&, const KsDictionary&) const {
    GFThrowException(this, "_argumentsFromAttributesKey:originalArguments:", KsInternalInconsistencyException,
                     "Function not implemented");
}

bool VXProxyPort::booleanValue() const {
    auto* p = originalAs<VXBooleanPort>(this);
    return p && p->booleanValue();
}
void VXProxyPort::setBooleanValue(bool v) {
    // When the original is of another family the value is dropped without conversion or error, as
    // in the other typed setters that return nothing.
    if (auto* p = originalAs<VXBooleanPort>(this)) p->setBooleanValue(v);
}
uint64_t VXProxyPort::indexValue() const {
    auto* p = originalAs<VXIndexPort>(this);
    return p ? p->indexValue() : 0;
}
void VXProxyPort::setIndexValue(uint64_t v) {
    if (auto* p = originalAs<VXIndexPort>(this)) p->setIndexValue(v);
}
double VXProxyPort::doubleValue() const {
    auto* p = originalAs<VXNumberPort>(this);
    return p ? p->doubleValue() : 0.0;
}
void VXProxyPort::setDoubleValue(double v) {
    if (auto* p = originalAs<VXNumberPort>(this)) p->setDoubleValue(v);
}
void VXProxyPort::getRGBA(double* r, double* g, double* b, double* a) const {
    if (auto* p = originalAs<VXColorPort>(this)) {
        p->getRGBA(r, g, b, a);
        return;
    }
    // Without a colour port the result is transparent black; components the caller passed as null
    // are skipped.
    for (double* d : {r, g, b, a})
        if (d) *d = 0;
}
void VXProxyPort::setRGBA(double r, double g, double b, double a) {
    if (auto* p = originalAs<VXColorPort>(this)) p->setRGBA(r, g, b, a);
}
std::string VXProxyPort::stringValue() const {
    auto* p = originalAs<VXStringPort>(this);
    return p ? p->stringValue() : std::string();
}
void VXProxyPort::setStringValue(const std::string& v) {
    if (auto* p = originalAs<VXStringPort>(this)) p->setStringValue(v);
}
VXStructure* VXProxyPort::structureValue() const {
    auto* p = originalAs<VXStructurePort>(this);
    return p ? p->structureValue() : nullptr;
}
void VXProxyPort::setStructureValue(const KsValue& v) {
    if (auto* p = originalAs<VXStructurePort>(this)) p->setStructureValue(v);
}
VXMesh* VXProxyPort::meshValue() const {
    auto* p = originalAs<VXMeshPort>(this);
    return p ? p->meshValue() : nullptr;
}
void VXProxyPort::setMeshValue(const KsValue& v) {
    if (auto* p = originalAs<VXMeshPort>(this)) p->setMeshValue(v);
}
KsValue VXProxyPort::object() const {
    auto* p = originalAs<VXObjectPort>(this);
    return p ? p->object() : KsValue();
}
bool VXProxyPort::setObject(const KsValue& v) {
    auto* p = originalAs<VXObjectPort>(this);
    return p && p->setObject(v);
}
KsClass* VXProxyPort::objectClass() const {
    auto* p = originalAs<VXObjectPort>(this);
    return p ? p->objectClass() : nullptr;
}
KsValue VXProxyPort::rawValue() const {
    auto* p = originalAs<VXVirtualPort>(this);
    return p ? p->rawValue() : KsValue();
}
void VXProxyPort::setRawValue(const KsValue& v) {
    if (auto* p = originalAs<VXVirtualPort>(this)) p->setRawValue(v);
}

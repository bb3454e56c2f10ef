/*
 * Implements what ports have in common: links to a source or a proxy, change announcements, saved
 * state and observation, plus free functions that look up port classes and walk proxy chains.
 * Access to the value itself raises here and is left to concrete classes. proxyPort_ leads outward
 * from a port to the published port standing for it, and originalPort() leads back in. A change is
 * announced outward along that chain; an unconnected input then reports new state and, if its
 * patch is rendering, makes it run again.
 */
#include "runtime/VXPort.h"

#include "graph/GFList.h"

#include <cmath>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXLocalization.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXValueChanges.h"

KsClass* VXPort::staticClass() {
    static KsClass* record = KsClass::define("VXPort", GFPort::staticClass(), []() -> Ref<KsObject> {
        GFThrowException(VXPort::staticClass(), "allocWithZone:", KsGenericException,
                         "\"%@\" is an abstract class that cannot be instantiated", std::string("VXPort"));
    });
    return record;
}
KS_REGISTER_CLASS(VXPort)

uint64_t VXIndexFromDouble(double value) {
    if (!(value > 0)) return 0;  // NaN, zero and negatives
    // The constant is 2 to the 64th. Converting a double of that size or more to uint64_t is
    // undefined, so it is capped first; below it the fraction is dropped, and 3.9 gives 3.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

VXPort::VXPort() = default;
VXPort::~VXPort() = default;

void VXPort::notImplemented(const char* selector) const {
    GFThrowException(this, selector, KsInternalInconsistencyException, "Function not implemented");
}

KsClass* VXPort::_classBaseClass() const {
    GFThrowException(staticClass(), "baseClass", KsInternalInconsistencyException, "Function not implemented");
}

bool VXPort::initWithNode(GFNode* node, const KsDictionary& arguments) {
    if (!GFPort::initWithNode(node, arguments)) return false;
    baseClass_ = _classBaseClass();
    int64_t kind = 0, units = 0;
    if (const KsDictionary* attributes = arguments.findDict("attributes")) {
        kind = attributes->findInt("kind").value_or(0);
        units = attributes->findInt("units").value_or(0);
    }
    // Units start at bit 0 and kind at bit 16: kind 2 with units 3 gives 2 * 65536 + 3 = 131075.
    kindAndUnits_ = static_cast<uint64_t>(static_cast<uint32_t>(units)) +
                    (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 16);
    return true;
}

KsClass* VXPort::baseClass() const {
    if (!baseClass_) GFThrowException(this, "baseClass", KsGenericException, "Base class was not set");
    return baseClass_;
}

int32_t VXPort::direction() const {
    if (direction_ == 0) GFThrowException(this, "direction", KsGenericException, "Direction was not set");
    return direction_;
}

// Valid only for a port with a negative direction; 0 (not set) and positive ones raise. Null means
// that nothing is connected.
VXPort* VXPort::connectedPort() const {
    if (direction_ >= 0)
        GFThrowException(this, "connectedPort", KsInternalInconsistencyException, "Inconsistent state");
    return connectedPort_;
}

// An existing link must be removed, by passing null, before another is made. The timestamp is
// forgotten because one recorded for the old source says nothing about the new one.
void VXPort::_setConnectedPort(VXPort* port) {
    if (port && connectedPort_)
        GFThrowException(this, "_setConnectedPort:", KsGenericException, "There is already a connected port");
    connectedPort_ = port;
    connectedPortTimestamp_ = kVXPortNoTimestamp;
    updateAnnounce();
    GFList::noteStructureChangeFrom(node());
}

void VXPort::_setProxyPort(VXProxyPort* port) {
    if (port && proxyPort_)
        GFThrowException(this, "_setProxyPort:", KsGenericException, "There is already a proxy port");
    proxyPort_ = port;
    updateAnnounce();
}

// A class test rather than a dynamic cast: the pull asks this of every port whose value it takes.
VXPatch* VXPort::parentPatch() const {
    GFNode* owner = node();
    return owner && owner->isKindOf(VXPatch::staticClass()) ? static_cast<VXPatch*>(owner) : nullptr;
}

// A missing key is not cached, so the next call asks for it again.
std::optional<std::string> VXPort::key() const {
    if (!keyCache_) keyCache_ = GFPort::key();
    return keyCache_;
}

void VXPort::portWillDeleteFromNode() {
    keyCache_.reset();
    GFPort::portWillDeleteFromNode();
}

void VXPort::_resetUpdate() {
    // Counted as a change: whoever compares timestamps only when the count moved sees this too.
    VXNoteValueChange();
    previousTimestamp_ = kVXPortNoTimestamp;
    connectedPortTimestamp_ = kVXPortNoTimestamp;
}

// Tells the proxy first and this port's observers second. announceDidChange() goes the other way
// round, so the two calls nest.
void VXPort::announceWillChange() {
    if (proxyPort_) static_cast<VXPort*>(proxyPort_)->willChangeValue();
    if (observerCount_) willChangeValueForKey(observedValueKey());
}

std::atomic<uint64_t> gVXValueChanges{0};
std::atomic<uint64_t> gVXPortMarkChanges{0};

void VXPort::announceDidChange() {
    if (observerCount_) didChangeValueForKey(observedValueKey());
    if (proxyPort_) static_cast<VXPort*>(proxyPort_)->didChangeValue();
    if (_flags() & kVXPortFlagPublished) return;
    if (!isInput()) return;
    // When this input or a proxy outside it is connected, the value belongs to that link: it is no
    // state of the patch and asks for no new run.
    for (VXPort* p = this; p; p = p->proxyPort_)
        if (p->connectedPort_) return;
    stateUpdated();
    if (VXPatch* owner = parentPatch(); owner && owner->isRendering()) {
        owner->setNeedsExecution();
        if (VXPatch* parent = owner->parentPatch()) parent->setForceInputsUpdate();
    }
}

// A source whose base class is the virtual port is accepted whatever it holds; whether the value
// fits shows only when takeValue() hands it to setValue().
bool VXPort::canConnectToPort(const VXPort* source) const {
    if (!source) return false;
    if (source->baseClass() == VXVirtualPort::staticClass()) return true;
    return acceptValuesOfClass(source->valueClass());
}

// The source is first traced to its original port. If that is virtual, its raw value is taken,
// otherwise the source's own value(). False means no source, or that setValue() refused.
bool VXPort::takeValue(VXContext*, VXPort* source) {
    if (!source) return false;
    if (auto* v = dynamic_cast<VXVirtualPort*>(FindOriginalPort(source))) return setValue(v->rawValue());
    return setValue(source->value());
}

// Concrete classes have to replace these: takeValue(), state(), setState() and description() in
// this class rely on them.
KsValue VXPort::value() const { notImplemented("value"); }
bool VXPort::setValue(const KsValue&) { notImplemented("setValue:"); }
bool VXPort::acceptValuesOfClass(const std::string&) const { notImplemented("acceptValuesOfClass:"); }
std::string VXPort::valueClass() const { notImplemented("valueClass"); }
std::optional<KsValue> VXPort::stateValue() const { notImplemented("stateValue"); }
bool VXPort::setStateValue(const KsValue&) { notImplemented("setStateValue:"); }

// An input is saved without its value when its outermost proxy is connected or its node belongs to
// no graph. A null value is left out as well, and setState() then leaves the present value alone.
std::optional<KsDictionary> VXPort::state() const {
    std::optional<KsDictionary> state = GFPort::state();
    if (!state) return state;
    if (isInput()) {
        const VXPort* outermost = this;
        while (outermost->proxyPort_) outermost = outermost->proxyPort_;
        if (outermost->connectedPort_ || !node() || !node()->graph()) return state;
    }
    if (std::optional<KsValue> v = stateValue(); v && !v->isNull()) state->set("value", *v);
    return state;
}

bool VXPort::setState(const KsDictionary& state) {
    bool ok = GFPort::setState(state);
    if (ok)
        if (const KsValue* v = state.find("value")) return setStateValue(*v);
    return ok;
}

std::string VXPort::description() const {
    if (_flags() & kVXPortFlagPublished) return GFPort::description();
    return KsFormat("%@ = %@", GFPort::description(), value());
}

KsValue VXPort::valueForKey(const std::string& key) const {
    if (key == "value") return value();
    if (key == "__rawValue__" && (_flags() & kVXPortFlagVirtual))
        if (auto* v = dynamic_cast<const VXVirtualPort*>(FindOriginalPort(this))) return v->rawValue();
    return KsKeyValueCoding::valueForKey(key);
}

void VXPort::setValueForKey(const KsValue& value, const std::string& key) {
    if (key == "value") {
        if (!setValue(value)) GFLog("%@: Failed setting value \"%@\"", this, value);
        return;
    }
    KsKeyValueCoding::setValueForKey(value, key);
}

void VXPort::addObserver(KsKeyValueObserver* observer, const std::string& keyPath, KsKeyValueObservingOptions options,
                         void* context) {
    ++observerCount_;
    updateAnnounce();
    // Observers of "value" on a virtual port are registered under "__rawValue__", which
    // valueForKey() answers from the original port. removeObserver() has to rewrite the key in the
    // same way to match the registration.
    bool rewrite = (_flags() & kVXPortFlagVirtual) && keyPath == "value";
    KsKeyValueCoding::addObserver(observer, rewrite ? std::string("__rawValue__") : keyPath, options, context);
}

void VXPort::removeObserver(KsKeyValueObserver* observer, const std::string& keyPath) {
    bool rewrite = (_flags() & kVXPortFlagVirtual) && keyPath == "value";
    KsKeyValueCoding::removeObserver(observer, rewrite ? std::string("__rawValue__") : keyPath);
    if (observerCount_) --observerCount_;
    updateAnnounce();
}

// The attributes of the patch class are the base, and given ones override them key by key: {a: 1,
// b: 2} with {b: 3} given yields {a: 1, b: 3}. With neither, the arguments come back unchanged.
KsDictionary VXPort::_argumentsFromAttributesKey(const std::string& key, const KsDictionary& originalArguments) const {
    std::optional<KsDictionary> classAttributes;
    if (auto all = GFNode::xmlAttributesWithIdentifier(VXPatch::staticClass(), std::nullopt))
        if (const KsDictionary* d = all->findDict(key)) classAttributes = *d;
    const KsDictionary* given = originalArguments.findDict("attributes");
    std::optional<KsDictionary> merged;
    if (classAttributes && given) {
        merged = *classAttributes;
        for (const auto& [k, v] : *given) merged->set(k, v);
    } else if (classAttributes) {
        merged = classAttributes;
    } else if (given) {
        merged = *given;
    }
    if (!merged) return originalArguments;
    KsDictionary arguments = originalArguments;
    arguments.set("attributes", *merged);
    return arguments;
}

// An unknown name and a refused class both give null. StringFromPortClass() goes the other way and
// must keep the same swap of the image port's name.
KsClass* PortClassFromString(const std::string& name) {
    // The image port belongs to the image layer, which registers it by name.
    if (name == "VXPixmorphPort") return KsClass::named("VXImagePort");
    KsClass* cls = KsClass::named(name);
    // Only port classes that can be made: names from files never reach other classes.
    if (!cls || !cls->isSubclassOf(VXPort::staticClass()) || cls == VXPort::staticClass() ||
        cls == VXObjectPort::staticClass() || cls == VXProxyPort::staticClass() || !cls->hasFactory())
        return nullptr;
    return cls;
}

std::string StringFromPortClass(const KsClass* cls) {
    if (!cls) return {};
    if (cls->name() == "VXImagePort") return "VXPixmorphPort";
    return cls->name();
}

// Puts the translated name and menu into the port's user info. A menu already there is preferred
// to the one in the attributes. Separators ("-") and items that are not text are copied, and text
// without a translation stays as it is.
void LocalizePortInfo(VXPort* port) {
    if (!port || (port->_flags() & kVXPortFlagSystem)) return;
    std::optional<std::string> key = port->key();
    if (!key) return;
    if (auto name = GetLocalizedString(*key, true)) port->userInfo().set("name", *name);
    const KsArray* menu = port->_userInfo() ? port->_userInfo()->findArray("menu") : nullptr;
    // The menu pointer may lead into this local, so it has to live until the loop below is done.
    std::optional<KsDictionary> attributes = port->attributes();
    if (!menu && attributes) menu = attributes->findArray("menu");
    if (!menu) return;
    KsArray localized;
    for (const KsValue& item : *menu) {
        const std::string* text = item.getIfString();
        if (text && *text != "-")
            localized.push_back(GetLocalizedString(*text, true).value_or(*text));
        else
            localized.push_back(item);
    }
    port->userInfo().set("menu", localized);
}

VXPort* FindProxyPort(VXPort* port) {
    if (!port) return nullptr;
    while (port->proxyPort()) port = port->proxyPort();
    return port;
}

// Walks inward through published ports, opposite to FindProxyPort(). A published port without a
// usable original is itself the answer, so only a null argument gives null.
VXPort* FindOriginalPort(VXPort* port) {
    while (port && (port->_flags() & kVXPortFlagPublished)) {
        VXPort* original = ksCast<VXPort>(port->originalPort());
        if (!original) return port;
        port = original;
    }
    return port;
}

const VXPort* FindOriginalPort(const VXPort* port) { return FindOriginalPort(const_cast<VXPort*>(port)); }

// Climbs from b through the enclosing graphs, starting at b itself, so a patch counts as being in
// its own tree.
bool IsPatchInTree(const VXPatch* a, const VXPatch* b) {
    if (!a || !b) return false;
    for (const GFNode* n = b; n; n = n->graph())
        if (n == a) return true;
    return false;
}

// Carries the rendering-use flag from a consumer's port to its source. A set flag always goes up;
// a cleared one goes up only if the upstream port has no mark from this frame, so one idle
// consumer does not cancel another's use.
void SyncFlagsBetweenPorts(VXPort* downstream, VXPort* upstream) {
    if (!downstream || !upstream) return;
    // Only virtual ports carry the flag and its frame.
    if (!((downstream->_flags() | upstream->_flags()) & kVXPortFlagVirtual)) return;
    VXPatch* owner = downstream->parentPatch();
    uint64_t frame = owner && owner->_renderingInfo() ? owner->_renderingInfo()->frameID : 0;
    bool dVirtual = downstream->_flags() & kVXPortFlagVirtual;
    bool uVirtual = upstream->_flags() & kVXPortFlagVirtual;
    bool dFlag = downstream->_flags() & kVXPortFlagRenderingUse;
    bool uFlag = upstream->_flags() & kVXPortFlagRenderingUse;
    if (dVirtual && dFlag != uFlag) {
        // Take frame 7 with the flag clear downstream and set upstream. Marks 6 downstream and 5
        // upstream clear it, as 6 is later; an upstream mark of 7 keeps it, having been made in
        // this very frame.
        bool copy = dFlag || (upstream->_lastFlagUpdateFrame() != frame &&
                              downstream->_lastFlagUpdateFrame() != kVXPortNoTimestamp &&
                              (upstream->_lastFlagUpdateFrame() == kVXPortNoTimestamp ||
                               downstream->_lastFlagUpdateFrame() > upstream->_lastFlagUpdateFrame()));
        if (copy) {
            if (dFlag)
                upstream->_setFlags(kVXPortFlagRenderingUse);
            else
                upstream->_unsetFlags(kVXPortFlagRenderingUse);
            if (VXPatch* upOwner = upstream->parentPatch()) upOwner->_forwardRenderingFlag();
        }
    }
    // This mark holds the upstream flag for the rest of the frame, because a later consumer with a
    // clear flag then fails the frame test above.
    if (uVirtual && (downstream->_flags() & kVXPortFlagRenderingUse)) {
        upstream->_setLastFlagUpdateFrame(frame);
        return;
    }
    if (dVirtual) downstream->_setLastFlagUpdateFrame(frame);
}

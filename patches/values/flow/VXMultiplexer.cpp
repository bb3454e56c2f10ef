/*
 * Passes the source picked by the index to a single output, and rebuilds its ports when their
 * class or number changes. The ports are of special multiplexer classes, while callers and saved
 * states name the plain class; multiplexerPortClass maps one to the other. setPortClass replaces
 * the output, then the sources through setInputCount, which copies the class of output_ and does
 * nothing without it. Execution and the rendering flag both find the selected source through
 * _activePort.
 */
#include "patches/values/flow/VXMultiplexer.h"

#include <algorithm>
#include <utility>

#include "graph/GFConnection.h"
#include "image/VXImagePort.h"
#include "patches/common/VXNumberedPortAttributes.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXMultiplexer)

namespace {

constexpr const char* kPortClassKey = "portClass";
constexpr const char* kCountKey = "inputCount";

// Yields 0 for a missing, non-numeric, NaN or non-positive value, and setInputCount lifts that to
// 2. The cap comes before the cast so that a huge double is not converted out of range; 2.9 gives
// 2, 1000 gives 128.
size_t countFromValue(const KsValue* value) {
    if (!value || !value->isNumeric()) return 0;
    const double d = value->doubleValue();
    if (!(d > 0)) return 0;
    return d >= double(VXMultiplexer::kMaxCount) ? VXMultiplexer::kMaxCount : size_t(d);
}

struct PausedNotifications {
    explicit PausedNotifications(VXPatch* p) : patch(p) { patch->pauseNotifications(); }
    ~PausedNotifications() { patch->resumeNotifications(); }
    VXPatch* patch;
};

}  // namespace

// Matches the exact class. Null, a multiplexer class and the interaction port class are not in the
// first column, so they give null and setPortClass leaves the ports as they are.
KsClass* VXMultiplexer::multiplexerPortClass(const KsClass* cls) {
    const std::pair<KsClass*, KsClass*> table[] = {
        {VXVirtualPort::staticClass(), VXMultiplexerVirtualPort::staticClass()},
        {VXBooleanPort::staticClass(), VXMultiplexerBooleanPort::staticClass()},
        {VXIndexPort::staticClass(), VXMultiplexerIndexPort::staticClass()},
        {VXNumberPort::staticClass(), VXMultiplexerNumberPort::staticClass()},
        {VXColorPort::staticClass(), VXMultiplexerColorPort::staticClass()},
        {VXStringPort::staticClass(), VXMultiplexerStringPort::staticClass()},
        {VXImagePort::staticClass(), VXMultiplexerImagePort::staticClass()},
        {VXStructurePort::staticClass(), VXMultiplexerStructurePort::staticClass()},
        {VXMeshPort::staticClass(), VXMultiplexerMeshPort::staticClass()},
    };
    for (const auto& [plain, multiplexer] : table)
        if (cls && cls == plain) return multiplexer;
    return nullptr;
}

void VXMultiplexer::defineProperties() {
    // Later calls find the static already set, so the two accessors are added once for the class
    // and not per patch.
    static const bool defined = [] {
        KsPropertyAccessor portClass;
        portClass.get = [](const KsObject& o) {
            return KsClassObject::valueOf(static_cast<const VXMultiplexer&>(o).portClass());
        };
        portClass.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXMultiplexer&>(o).setPortClass(KsClassObject::classOf(v));
        };
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(uint64_t(static_cast<const VXMultiplexer&>(o).inputCount()), KsNumberType::UInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXMultiplexer&>(o).setInputCount(countFromValue(&v));
        };
        KsProperties<VXMultiplexer>(VXMultiplexer::staticClass()).add(kPortClassKey, portClass).add(kCountKey, count);
        return true;
    }();
    (void)defined;
}

bool VXMultiplexer::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // With no sources yet, this makes the output and the minimum of 2 sources. The setInputCount
    // that follows then finds its target met and returns.
    setPortClass(VXVirtualPort::staticClass());
    setInputCount(kMinCount);
    return output_ && sources_.size() == kMinCount;
}

// Asks for baseClass because ksClass would give the multiplexer class, which multiplexerPortClass
// does not accept and the state does not store.
KsClass* VXMultiplexer::portClass() const { return output_ ? output_->baseClass() : nullptr; }

void VXMultiplexer::setPortClass(KsClass* cls) {
    KsClass* portClass = multiplexerPortClass(cls);
    // Compares multiplexer classes on both sides, so setting the current class again changes
    // nothing and breaks no link.
    if (!portClass || (output_ && output_->ksClass() == portClass)) return;
    PausedNotifications paused(this);
    GFGraph* parent = graph();
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const KsDictionary* names = classAttributes ? classAttributes->findDict("_portAttributes") : nullptr;

    // Destinations are gathered from the graph's links while the old output still exists, then
    // linked to the new one. The output goes first because the new sources take their class from
    // it.
    std::vector<Ref<GFPort>> downstream;
    if (output_) {
        if (parent)
            for (GFConnection* link : parent->connections())
                if (link->sourcePort() == output_) downstream.emplace_back(link->destinationPort());
        output_ = nullptr;
        deleteOutputForKey("output");
    }
    // The class attributes store the output's texts as "outName" and "outDescription"; a port
    // expects "name" and "description". Without a "_portAttributes" dictionary the port is created
    // with no attributes.
    std::optional<KsDictionary> outAttributes;
    if (names) {
        KsDictionary a;
        if (const std::string* n = names->findString("outName")) a.set("name", *n);
        if (const std::string* d = names->findString("outDescription")) a.set("description", *d);
        outAttributes = std::move(a);
    }
    output_ = createOutputWithPortClass(portClass, "output", outAttributes);
    if (output_ && parent)
        for (const Ref<GFPort>& destination : downstream)
            parent->createConnectionFromPort(output_, destination.get(), std::nullopt);

    // The sources are made again of the new class, each linked to what fed it.
    std::vector<Ref<GFPort>> upstream(sources_.size());
    // Taken before the loop empties sources_, so that 5 sources come back as 5; the minimum covers
    // the first call, when there are none.
    const size_t count = std::max(sources_.size(), kMinCount);
    while (!sources_.empty()) {
        VXPort* source = sources_.back();
        // Slot and source index agree although removal runs backwards: with 3 sources, the first
        // pass writes slot 2. An unlinked source leaves its slot null, which the relinking below
        // skips.
        upstream[sources_.size() - 1] = Ref<GFPort>(source->connectedPort());
        std::string key = source->key().value_or("");
        sources_.pop_back();
        deleteInputForKey(key);
    }
    setInputCount(count);
    if (parent)
        for (size_t i = 0; i < upstream.size() && i < sources_.size(); ++i)
            if (upstream[i]) parent->createConnectionFromPort(upstream[i].get(), sources_[i], std::nullopt);

    if (classAttributes)
        if (const std::string* format = classAttributes->findString("_nameFormat"); format && output_)
            setCustomizedName(KsFormat(*format, VXPortTypeName(output_->baseClass())));
    stateUpdated();
}

// Changes happen at the end of the list, so source_0 up to the smaller of the two counts keep
// their ports. From 2 to 4 it adds source_2 and source_3. A request of 0 or 1 becomes 2.
void VXMultiplexer::setInputCount(size_t count) {
    const size_t target = std::clamp(count, kMinCount, kMaxCount);
    if (target == sources_.size() || !output_) return;
    PausedNotifications paused(this);
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    // names points into classAttributes, which therefore has to live as long as the loop below.
    const KsDictionary* names = classAttributes ? classAttributes->findDict("_portAttributes") : nullptr;
    for (size_t k = sources_.size(); k < target; ++k) {
        std::optional<KsDictionary> attributes = VXNumberedPortAttributes(names, "inName", "inDescription", int64_t(k));
        VXPort* source = createInputWithPortClass(output_->ksClass(), KsFormat("source_%i", int64_t(k)), attributes);
        // A port that cannot be made ends the growth, so the keys stay without gaps and the index
        // limit below follows the real count.
        if (!source) break;
        sources_.push_back(source);
    }
    while (sources_.size() > target) {
        std::string key = sources_.back()->key().value_or("");
        sources_.pop_back();
        deleteInputForKey(key);
    }
    inputIndex->setMaxIndexValue(sources_.empty() ? 0 : sources_.size() - 1);
    stateUpdated();
}

// Index 0 stands in while inputIndex is null. An index past the last source gives null, which both
// callers check.
VXPort* VXMultiplexer::_activePort() const { return sourcePort(inputIndex ? inputIndex->indexValue() : 0); }

// Copies the output's rendering flag to the selected source, clearing it as well as setting it.
// The other sources are not touched and keep the flag they have.
void VXMultiplexer::_forwardRenderingFlag() {
    VXPort* active = _activePort();
    if (!active || !output_) return;
    if (output_->_flags() & kVXPortFlagRenderingUse)
        active->_setFlags(kVXPortFlagRenderingUse);
    else
        active->_unsetFlags(kVXPortFlagRenderingUse);
}

// Fails without a selected source or an output; otherwise the result is that of the one copy.
bool VXMultiplexer::execute(VXContext* context, double, const KsDictionary&) {
    VXPort* active = _activePort();
    if (!active || !output_) return false;
    return output_->takeValue(context, active);
}

// These two keys change the set of ports, so setState applies them before the rest and the generic
// path leaves them out.
std::optional<KsValue> VXMultiplexer::serializedValueForStateKey(const std::string& key) const {
    if (key == kPortClassKey || key == kCountKey) return std::nullopt;
    return VXPatch::serializedValueForStateKey(key);
}

void VXMultiplexer::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kPortClassKey || key == kCountKey) return;
    VXPatch::setSerializedValueForStateKey(value, key);
}

// Saves the plain class name and the count beside the states of the dynamic ports. If either set
// of port states cannot be saved, there is no state at all.
std::optional<KsDictionary> VXMultiplexer::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    state->set(kPortClassKey, StringFromPortClass(portClass()));
    state->set(kCountKey, KsValue(uint64_t(inputCount()), KsNumberType::UInt64));
    std::vector<GFPort*> inputs(sources_.begin(), sources_.end());
    std::vector<GFPort*> outputs;
    if (output_) outputs.push_back(output_);
    if (!saveCustomInputPortStates(inputs, *state) || !saveCustomOutputPortStates(outputs, *state)) return std::nullopt;
    return state;
}

// Class and count come first, since port states can be restored only to ports that exist. A state
// without a count leaves 2 sources. The class is set before the count, so sources added here are
// made once, in the final class.
bool VXMultiplexer::setState(const KsDictionary& state) {
    // A name that is not one of the offered port classes leaves the current class.
    if (const std::string* name = state.findString(kPortClassKey))
        if (KsClass* cls = VXPortTypeClassFromString(*name)) setPortClass(cls);
    setInputCount(countFromValue(state.find(kCountKey)));
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> inputs(sources_.begin(), sources_.end());
    std::vector<GFPort*> outputs;
    if (output_) outputs.push_back(output_);
    const bool inputsOk = restoreCustomInputPortStates(inputs, state);
    const bool outputsOk = restoreCustomOutputPortStates(outputs, state);
    return ok && inputsOk && outputsOk;
}

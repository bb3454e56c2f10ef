/*
 * Copies one input to the output that the index selects, and rebuilds its own ports when their
 * class or number changes. Input, outputs and the optional reset input share one port class.
 * setPortClass replaces them all and relinks them, calling setOutputCount and setResetOutputs,
 * which take the class from input_ and do nothing while it is null. Property access,
 * initialization and setState go through these three setters.
 */
#include "patches/values/flow/VXDemultiplexer.h"

#include <algorithm>

#include "graph/GFConnection.h"
#include "image/VXImagePort.h"
#include "patches/common/VXNumberedPortAttributes.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXDemultiplexer)

namespace {

constexpr const char* kPortClassKey = "portClass";
constexpr const char* kCountKey = "outputCount";
constexpr const char* kResetKey = "resetOutputs";

// Missing, non-numeric, zero, negative and NaN values give 0, which setOutputCount raises to 2;
// the negated test is what catches NaN. Large values are capped before the cast, since converting
// an out-of-range double to size_t is undefined. So 3.7 gives 3 and 500 gives 128.
size_t countFromValue(const KsValue* value) {
    if (!value || !value->isNumeric()) return 0;
    const double d = value->doubleValue();
    if (!(d > 0)) return 0;
    return d >= double(VXDemultiplexer::kMaxCount) ? VXDemultiplexer::kMaxCount : size_t(d);
}

std::optional<KsDictionary> dictionaryAt(const std::optional<KsDictionary>& attributes, const char* key) {
    if (!attributes) return std::nullopt;
    if (const KsDictionary* d = attributes->findDict(key)) return *d;
    return std::nullopt;
}

// Resumes on each way out of a scope, early returns included. Pauses nest when setPortClass calls
// setOutputCount.
struct PausedNotifications {
    explicit PausedNotifications(VXPatch* p) : patch(p) { patch->pauseNotifications(); }
    ~PausedNotifications() { patch->resumeNotifications(); }
    VXPatch* patch;
};

}  // namespace

void VXDemultiplexer::defineProperties() {
    // The static initializer runs once, however many patches are initialized, so the accessors are
    // registered a single time.
    static const bool defined = [] {
        KsPropertyAccessor portClass;
        portClass.get = [](const KsObject& o) {
            return KsClassObject::valueOf(static_cast<const VXDemultiplexer&>(o).portClass());
        };
        portClass.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXDemultiplexer&>(o).setPortClass(KsClassObject::classOf(v));
        };
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(uint64_t(static_cast<const VXDemultiplexer&>(o).outputCount()), KsNumberType::UInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXDemultiplexer&>(o).setOutputCount(countFromValue(&v));
        };
        KsPropertyAccessor reset;
        reset.get = [](const KsObject& o) { return KsValue(static_cast<const VXDemultiplexer&>(o).resetOutputs()); };
        reset.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXDemultiplexer&>(o).setResetOutputs(v.boolValue());
        };
        KsProperties<VXDemultiplexer>(VXDemultiplexer::staticClass())
            .add(kPortClassKey, portClass)
            .add(kCountKey, count)
            .add(kResetKey, reset);
        return true;
    }();
    (void)defined;
}

bool VXDemultiplexer::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // The class comes first, as setOutputCount needs input_. This call already makes the minimum
    // of 2 outputs; the next raises them to 4.
    setPortClass(VXVirtualPort::staticClass());
    setOutputCount(4);
    return input_ && outputs_.size() == 4;
}

KsClass* VXDemultiplexer::portClass() const { return input_ ? input_->baseClass() : nullptr; }

void VXDemultiplexer::setPortClass(KsClass* cls) {
    if (!VXIsPortTypeClass(cls) || (input_ && input_->ksClass() == cls)) return;
    PausedNotifications paused(this);
    GFGraph* parent = graph();
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const size_t count = std::max(outputs_.size(), kMinCount);

    Ref<GFPort> upstream;
    if (input_) {
        // The feeding port is noted before the deletion drops the link, and input_ is cleared so
        // that it does not point at a deleted port.
        upstream = Ref<GFPort>(input_->connectedPort());
        input_ = nullptr;
        deleteInputForKey("input");
    }
    input_ = createInputWithPortClass(cls, "input", dictionaryAt(classAttributes, "_inputAttributes"));
    if (!input_) return;
    if (upstream && parent) parent->createConnectionFromPort(upstream.get(), input_, std::nullopt);

    // Slot i collects the destinations of output i. Outputs leave from the back, so with 4 of them
    // the first pass fills slot 3. Links are read before the output is deleted.
    std::vector<std::vector<Ref<GFPort>>> downstream(outputs_.size());
    while (!outputs_.empty()) {
        VXPort* output = outputs_.back();
        if (parent)
            for (GFConnection* link : parent->connections())
                if (link->sourcePort() == output) downstream[outputs_.size() - 1].emplace_back(link->destinationPort());
        std::string key = output->key().value_or("");
        outputs_.pop_back();
        deleteOutputForKey(key);
    }
    // outputs_ is empty here, so the full count is made again in the new class and index i still
    // matches downstream[i].
    setOutputCount(count);
    if (parent)
        for (size_t i = 0; i < downstream.size() && i < outputs_.size(); ++i)
            for (const Ref<GFPort>& destination : downstream[i])
                parent->createConnectionFromPort(outputs_[i], destination.get(), std::nullopt);

    if (reset_) {
        Ref<GFPort> resetUpstream(reset_->connectedPort());
        // resetOutputs() tests this pointer; left set, it would make setResetOutputs(true) return
        // at once without making the new input.
        reset_ = nullptr;
        deleteInputForKey("inputReset");
        setResetOutputs(true);
        if (reset_ && resetUpstream && parent)
            parent->createConnectionFromPort(resetUpstream.get(), reset_, std::nullopt);
    }

    if (classAttributes)
        if (const std::string* format = classAttributes->findString("_nameFormat"))
            setCustomizedName(KsFormat(*format, VXPortTypeName(input_->baseClass())));
    stateUpdated();
}

// Adds and removes at the end, so the outputs that stay keep their keys and links. From 4 to 6 it
// makes destination_4 and destination_5; from 6 to 3 it deletes numbers 5, 4 and 3.
void VXDemultiplexer::setOutputCount(size_t count) {
    const size_t target = std::clamp(count, kMinCount, kMaxCount);
    if (target == outputs_.size() || !input_) return;
    PausedNotifications paused(this);
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const KsDictionary* names = classAttributes ? classAttributes->findDict("_portAttributes") : nullptr;
    for (size_t k = outputs_.size(); k < target; ++k) {
        std::optional<KsDictionary> attributes = VXNumberedPortAttributes(names, "name", "description", int64_t(k));
        VXPort* output =
            createOutputWithPortClass(input_->ksClass(), KsFormat("destination_%i", int64_t(k)), attributes);
        if (!output) break;
        outputs_.push_back(output);
    }
    while (outputs_.size() > target) {
        std::string key = outputs_.back()->key().value_or("");
        outputs_.pop_back();
        deleteOutputForKey(key);
    }
    // With 4 outputs the highest index is 3; the empty test keeps 0 - 1 from wrapping.
    inputIndex->setMaxIndexValue(outputs_.empty() ? 0 : outputs_.size() - 1);
    stateUpdated();
}

void VXDemultiplexer::setResetOutputs(bool on) {
    if (on == resetOutputs() || !input_) return;
    if (on) {
        reset_ = createInputWithPortClass(input_->ksClass(), "inputReset",
                                          dictionaryAt(xmlAttributes(), "_resetAttributes"));
    } else {
        reset_ = nullptr;
        deleteInputForKey("inputReset");
    }
    stateUpdated();
}

bool VXDemultiplexer::execute(VXContext* context, double, const KsDictionary&) {
    if (!input_) return false;
    const uint64_t selected = inputIndex->indexValue();
    // Unselected outputs take the reset value first, and a failure there returns before the
    // selected output is set.
    if (reset_)
        for (size_t i = 0; i < outputs_.size(); ++i)
            if (i != selected && !outputs_[i]->takeValue(context, reset_)) return false;
    VXPort* output = destinationPort(selected);
    return output && output->takeValue(context, input_);
}

// state writes these keys and setState applies them in a set order, so the generic path skips
// them.
std::optional<KsValue> VXDemultiplexer::serializedValueForStateKey(const std::string& key) const {
    if (key == kPortClassKey || key == kCountKey || key == kResetKey) return std::nullopt;
    return VXPatch::serializedValueForStateKey(key);
}

void VXDemultiplexer::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kPortClassKey || key == kCountKey || key == kResetKey) return;
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXDemultiplexer::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    state->set(kResetKey, resetOutputs());
    state->set(kPortClassKey, StringFromPortClass(portClass()));
    state->set(kCountKey, KsValue(uint64_t(outputCount()), KsNumberType::UInt64));
    std::vector<GFPort*> outputs(outputs_.begin(), outputs_.end());
    if (!saveCustomOutputPortStates(outputs, *state) || !saveCustomInputPortStates(customInputPorts(), *state))
        return std::nullopt;
    return state;
}

// Order matters: class and count settle the outputs before their states are restored, and the
// reset input is made or removed before the input states, so that its state finds a port. A
// missing count gives 2 outputs; a missing reset key turns reset off.
bool VXDemultiplexer::setState(const KsDictionary& state) {
    // A name that is not one of the offered port classes leaves the current class.
    if (const std::string* name = state.findString(kPortClassKey))
        if (KsClass* cls = VXPortTypeClassFromString(*name)) setPortClass(cls);
    setOutputCount(countFromValue(state.find(kCountKey)));
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> outputs(outputs_.begin(), outputs_.end());
    const bool outputsOk = restoreCustomOutputPortStates(outputs, state);
    const KsValue* reset = state.find(kResetKey);
    setResetOutputs(reset && reset->boolValue());
    const bool inputsOk = restoreCustomInputPortStates(customInputPorts(), state);
    return ok && outputsOk && inputsOk;
}

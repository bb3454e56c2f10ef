/*
 * Passes one value from an input port to an output port of the same chosen class, and rebuilds
 * both ports when that class changes. Changes to the class, the bounds or the labels update the
 * fields here and reach the input through configurePort, which has to run after a port replacement
 * because the new port has not been given them. Bounds are kept as doubles, with NaN for no bound,
 * and become index values only when applied to an index port. With labels on, the maximum follows
 * from the labels. Restoring a state goes through the same setters as editing.
 */
#include "patches/values/flow/VXSplitter.h"

#include <vector>

#include "graph/GFConnection.h"
#include "patches/values/flow/VXPortTypes.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPort.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_PATCH_CLASS(VXSplitter)

namespace {

constexpr const char* kPortClassKey = "portClass";
constexpr const char* kMinKey = "portMinValue";
constexpr const char* kMaxKey = "portMaxValue";
// Also the maximum an index port gets when no bound is set. A double holds this value exactly, so
// converting it back to an integer loses nothing.
constexpr double kMaxIndexBound = 4294967295.0;

// Whether `cls` is a port class the splitter can make its ports of: one of the port-type menu's.
bool isUsablePortClass(const KsClass* cls) { return VXIsPortTypeClass(cls); }

// An index bound from a double bound: clamped into [0, 4294967295] before the conversion, NaN
// giving `unset`.
uint64_t indexBound(double value, uint64_t unset) {
    // NaN has to be caught first: every ordered comparison with it is false, so it would reach the
    // cast, and converting NaN or an out-of-range double to an integer is undefined. Fractions are
    // cut off, so 2.9 gives 2.
    if (std::isnan(value)) return unset;
    if (value <= 0) return 0;
    if (value >= kMaxIndexBound) return uint64_t(kMaxIndexBound);
    return uint64_t(value);
}

// Anything that is not a number becomes NaN, which the bound setters take as no bound, so storing
// a string under a bound key clears that bound.
double numberFrom(const KsValue& value) { return value.isNumeric() ? value.doubleValue() : NAN; }

std::optional<KsDictionary> attributeDictionary(const std::optional<KsDictionary>& attributes, const char* key) {
    if (!attributes) return std::nullopt;
    if (const KsDictionary* d = attributes->findDict(key)) return *d;
    return std::nullopt;
}

}  // namespace

// The registration hangs on a function-local static, so it runs once however many patches are
// made.
void VXSplitter::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor portClass;
        portClass.get = [](const KsObject& o) {
            return KsClassObject::valueOf(static_cast<const VXSplitter&>(o).portClass());
        };
        // setPortClass drops an unusable class without a message; the validator below is where a
        // caller gets an error text.
        portClass.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXSplitter&>(o).setPortClass(KsClassObject::classOf(v));
        };
        portClass.validate = [](const KsObject&, KsValue& v, std::string& error) {
            if (isUsablePortClass(KsClassObject::classOf(v))) return true;
            error = KsFormat("%@ is not a port class", v);
            return false;
        };
        KsPropertyAccessor min, max;
        min.get = [](const KsObject& o) { return KsValue(static_cast<const VXSplitter&>(o).portMinValue()); };
        min.set = [](KsObject& o, const KsValue& v) { static_cast<VXSplitter&>(o).setPortMinValue(numberFrom(v)); };
        min.setNil = [](KsObject& o) { static_cast<VXSplitter&>(o).setPortMinValue(NAN); };
        max.get = [](const KsObject& o) { return KsValue(static_cast<const VXSplitter&>(o).portMaxValue()); };
        max.set = [](KsObject& o, const KsValue& v) { static_cast<VXSplitter&>(o).setPortMaxValue(numberFrom(v)); };
        max.setNil = [](KsObject& o) { static_cast<VXSplitter&>(o).setPortMaxValue(NAN); };
        KsProperties<VXSplitter>(VXSplitter::staticClass())
            .add(kPortClassKey, portClass)
            .add(kMinKey, min)
            .add(kMaxKey, max);
        return true;
    }();
    (void)defined;
}

// The setPortClass call creates the first ports: portClass() is still null, so the check for an
// unchanged class cannot stop it. Initialization fails if either port could not be made.
bool VXSplitter::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    setPortClass(VXVirtualPort::staticClass());
    return input_ && output_;
}

// Reporting the internal input class as VXIndexPort keeps it out of saved states and lets
// setPortClass see that asking for VXIndexPort again changes nothing.
KsClass* VXSplitter::portClass() const {
    if (!input_) return nullptr;
    KsClass* cls = input_->ksClass();
    return cls == VXSplitterIndexPort::staticClass() ? VXIndexPort::staticClass() : cls;
}

// The order matters: links are recorded first, then each port is deleted, made again under the
// same key and linked, and only then are the bounds applied and the name set. The scope guard
// resumes notifications on every way out.
void VXSplitter::setPortClass(KsClass* cls) {
    if (!isUsablePortClass(cls) || cls == portClass()) return;
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    GFGraph* parent = graph();
    std::optional<KsDictionary> attributes = xmlAttributes();

    // The links on either side are made again on the new ports.
    Ref<GFPort> upstream;
    // The output can feed several ports, while one source is kept for the input. Both sides are
    // recorded before any deletion because the comparison needs the old port pointers.
    std::vector<Ref<GFPort>> downstream;
    if (parent)
        for (GFConnection* link : parent->connections()) {
            if (input_ && link->destinationPort() == input_) upstream = Ref<GFPort>(link->sourcePort());
            if (output_ && link->sourcePort() == output_) downstream.emplace_back(link->destinationPort());
        }

    // The member is cleared before the deletion, so code that runs during it finds no input
    // instead of a pointer to a port on its way out.
    if (input_) {
        input_ = nullptr;
        deleteInputForKey("input");
    }
    // Labels are set on the input alone, so the output stays a plain VXIndexPort.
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

    configurePort();
    if (attributes)
        if (const std::string* format = attributes->findString("_nameFormat"); format && input_)
            setCustomizedName(KsFormat(*format, VXPortTypeName(input_->baseClass())));
    stateUpdated();
}

// Callers change the fields first and call this afterwards. An input that is neither a number nor
// an index port gets no bounds, but the fields keep them for a later change of class.
void VXSplitter::configurePort() {
    if (auto* number = ksCast<VXNumberPort>(input_)) {
        // Cleared first, so that the new pair never crosses the old one.
        number->setMinDoubleValue(NAN);
        number->setMaxDoubleValue(NAN);
        number->setMinDoubleValue(min_);
        number->setMaxDoubleValue(max_);
    } else if (auto* index = ksCast<VXIndexPort>(input_)) {
        // For example, bounds of 2.7 and 5.9 become 2 and 5, and with both unset the range is 0 to
        // 4294967295.
        const uint64_t max = indexBound(max_, uint64_t(kMaxIndexBound));
        // The maximum is opened wide before the new minimum goes in, so the old maximum cannot
        // conflict with it; the final maximum comes last.
        index->setMaxIndexValue(UINT64_MAX);
        if (auto* labelled = ksCast<VXSplitterIndexPort>(index)) labelled->setLabels(std::nullopt);
        index->setMinIndexValue(indexBound(min_, 0));
        if (auto* labelled = ksCast<VXSplitterIndexPort>(index)) {
            std::optional<KsArray> labels;
            // Labels that are kept but switched off do not reach the port: it gets no list, which
            // is distinct from an empty one.
            if (useLabels_ && labels_) {
                KsArray array;
                for (const std::string& label : *labels_) array.push_back(label);
                labels = std::move(array);
            }
            labelled->setLabels(labels);
        }
        index->setMaxIndexValue(std::max(max, index->minIndexValue()));
    }
    stateUpdated();
}

// A minimum equal to the maximum is refused too. To move a range from 0...1 to 5...10 the maximum
// has to go first, since 5 is refused while the maximum is still 1. NaN needs its own test because
// it never equals itself.
void VXSplitter::setPortMinValue(double value) {
    if (value == min_ || (std::isnan(value) && std::isnan(min_))) return;
    if (!std::isnan(value) && !std::isnan(max_) && !(value < max_)) return;
    willChangeValueForKey(kMinKey);
    min_ = value;
    didChangeValueForKey(kMinKey);
    configurePort();
}

void VXSplitter::setPortMaxValue(double value) {
    // Going from an empty list to one label leaves the maximum at 0, so without this call the port
    // would not get that label.
    if (value == max_) {
        // Reconfigured again so that a single label takes effect.
        if (value == 0 && ksCast<VXIndexPort>(input_)) configurePort();
        return;
    }
    if (std::isnan(value) && std::isnan(max_)) return;
    if (!std::isnan(value) && !std::isnan(min_) && !(min_ < value)) return;
    willChangeValueForKey(kMaxKey);
    max_ = value;
    didChangeValueForKey(kMaxKey);
    configurePort();
}

// Turning labels off keeps the list and the maximum derived from it. The last configurePort is
// needed even when the maximum did not change, since the flag decides whether the port gets
// labels.
void VXSplitter::setUsesIndexLabels(bool on) {
    if (on == useLabels_) return;
    useLabels_ = on;
    if (on) {
        if (!labels_) labels_.emplace();
        updateMaxFromLabels();
    }
    configurePort();
}

// The index is a position in the list, separators included, so it can differ from the value the
// port has for that choice.
std::optional<std::string> VXSplitter::indexLabelAtIndex(size_t index) const {
    if (!labels_ || index >= labels_->size()) return std::nullopt;
    return (*labels_)[index];
}

// Labels "A", "-" and "B" count as two choices and give a maximum of 1. An empty list is handled
// apart because subtracting 1 from an unsigned 0 would wrap around.
void VXSplitter::updateMaxFromLabels() {
    size_t count = 0;
    if (labels_)
        for (const std::string& label : *labels_) count += label != "-";
    setPortMaxValue(count ? double(count - 1) : 0.0);
}

// The count is read before the label is appended: with two labels present and no format in the
// attributes, the new one is named "2".
void VXSplitter::addIndexLabel() {
    if (!labels_) return;
    std::optional<KsDictionary> attributes = xmlAttributes();
    const std::string* format = attributes ? attributes->findString("_defaultLabel") : nullptr;
    // The resource text is a format with the label count as its only argument.
    labels_->push_back(KsFormat(format ? *format : std::string("%i"), int64_t(labels_->size())));
    updateMaxFromLabels();
}

void VXSplitter::removeIndexLabelAtIndex(size_t index) {
    if (!labels_ || index >= labels_->size()) return;
    labels_->erase(labels_->begin() + std::ptrdiff_t(index));
    updateMaxFromLabels();
}

void VXSplitter::setIndexLabel(const std::string& label, size_t index) {
    if (!labels_ || index >= labels_->size() || (*labels_)[index] == label) return;
    (*labels_)[index] = label;
    updateMaxFromLabels();
    // A new text often leaves the maximum as it was, and then only this call hands the label to
    // the port.
    configurePort();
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

// The class is written by name, since a class pointer means nothing in a file.
std::optional<KsValue> VXSplitter::serializedValueForStateKey(const std::string& key) const {
    // The bounds are saved by `state` itself.
    if (key == kMinKey || key == kMaxKey) return std::nullopt;
    if (key != kPortClassKey) return VXPatch::serializedValueForStateKey(key);
    KsClass* cls = portClass();
    if (!cls) return std::nullopt;
    return KsValue(StringFromPortClass(cls));
}

void VXSplitter::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kMinKey || key == kMaxKey) return;
    if (key != kPortClassKey) return VXPatch::setSerializedValueForStateKey(value, key);
    // Saved states name the class; a name that is not a registered port class, or no name at
    // all, leaves the current class.
    const std::string* name = value ? value->getIfString() : nullptr;
    if (KsClass* cls = name ? VXPortTypeClassFromString(*name) : nullptr) setPortClass(cls);
}

std::optional<KsDictionary> VXSplitter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    std::vector<GFPort*> inputs, outputs;
    if (input_) inputs.push_back(input_);
    if (output_) outputs.push_back(output_);
    if (!saveCustomInputPortStates(inputs, *state) || !saveCustomOutputPortStates(outputs, *state)) return std::nullopt;
    if (useLabels_) {
        KsArray labels;
        if (labels_)
            for (const std::string& label : *labels_) labels.push_back(label);
        state->set("indexLabels", labels);
        // setState works the maximum out from the labels again and does not read this entry when
        // labels are present.
        state->set("inputMax", max_);
    } else {
        if (!std::isnan(min_)) state->set("inputMin", min_);
        if (!std::isnan(max_)) state->set("inputMax", max_);
    }
    return state;
}

bool VXSplitter::setState(const KsDictionary& state) {
    // The ports are collected after this call, because restoring the port class replaces them and
    // earlier pointers would be stale.
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> inputs, outputs;
    if (input_) inputs.push_back(input_);
    if (output_) outputs.push_back(output_);
    if (!restoreCustomInputPortStates(inputs, state)) return false;
    const bool outputsOk = restoreCustomOutputPortStates(outputs, state);
    if (const KsArray* labels = state.findArray("indexLabels")) {
        labels_.emplace();
        for (const KsValue& label : *labels)
            if (const std::string* text = label.getIfString()) labels_->push_back(*text);
        // Forced off so that the next call does not return early as unchanged; it then derives the
        // maximum and configures the port.
        useLabels_ = false;
        setUsesIndexLabels(true);
    } else {
        const KsValue* min = state.find("inputMin");
        const KsValue* max = state.find("inputMax");
        if (min || max) {
            // A saved pair replaces the bounds as a whole: applied one by one over the current
            // bounds, a new minimum not below the old maximum would be refused.
            min_ = NAN;
            max_ = NAN;
            if (min) setPortMinValue(numberFrom(*min));
            if (max) setPortMaxValue(numberFrom(*max));
            // The fields were reset directly, and a setter given NaN returns early, so the port
            // could otherwise keep its old bounds. A saved pair of 5 and 3 keeps the minimum and
            // leaves the maximum unset.
            configurePort();
        }
    }
    return outputsOk && ok;
}

/*
 * Folds a list of operation and operand port pairs over one input value. setNumberOfOperations is
 * the place that changes the list and refreshes the cached first pair and the flag that execute
 * reads; initialisation, the key-value property and setState go through it. state saves the count
 * along with the custom ports, so that setState can rebuild the pairs before it restores them.
 */
#include "patches/values/math/VXMath.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsKeyValueCoding.h"

VX_REGISTER_PATCH_CLASS(VXMath)

namespace {

constexpr const char* kCountKey = "numberOfOperations";
constexpr const char* kSavedCountKey = "operationCount";
constexpr uint64_t kMaxOperationCode = 7;

// Returns 0 for a non-numeric, negative or NaN value, which the setter then takes as 1. The limit
// is tested before the cast because converting an out-of-range double to an integer is undefined;
// 2.9 becomes 2.
size_t countFromValue(const KsValue& value) {
    if (!value.isNumeric()) return 0;
    double d = value.doubleValue();
    if (!(d > 0)) return 0;
    return d >= double(VXMath::kMaxOperations) ? VXMath::kMaxOperations : size_t(d);
}

}  // namespace

void VXMath::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor count;
        count.get = [](const KsObject& o) {
            return KsValue(uint64_t(static_cast<const VXMath&>(o).numberOfOperations()), KsNumberType::UInt64);
        };
        count.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXMath&>(o).setNumberOfOperations(countFromValue(v));
        };
        count.setNil = [](KsObject& o) { static_cast<VXMath&>(o).setNumberOfOperations(0); };
        KsProperties<VXMath>(VXMath::staticClass()).add(kCountKey, count);
        return true;
    }();
    (void)defined;
}

bool VXMath::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // The list starts empty, so this creates the first pair; if a port cannot be made, the count
    // stays 0 and initialisation fails.
    setNumberOfOperations(1);
    return numberOfOperations() == 1;
}

VXIndexPort* VXMath::operationPort(size_t step) const {
    if (step == 0 || step > numberOfOperations()) return nullptr;
    // Pairs lie side by side: step 3 has its operation at index 4 and its operand at index 5.
    return static_cast<VXIndexPort*>(operationPorts_[2 * (step - 1)]);
}

VXNumberPort* VXMath::operandPort(size_t step) const {
    if (step == 0 || step > numberOfOperations()) return nullptr;
    return static_cast<VXNumberPort*>(operationPorts_[2 * (step - 1) + 1]);
}

void VXMath::setNumberOfOperations(size_t count) {
    const size_t target = count == 0 ? 1 : std::min(count, kMaxOperations);
    if (target == numberOfOperations()) return;
    pauseNotifications();
    // The destructor resumes notifications however the function is left, so the pause stays
    // balanced.
    struct Resume {
        VXMath* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};

    std::optional<KsDictionary> classAttributes = xmlAttributes();
    // This points into classAttributes, which therefore has to outlive the loop below.
    const KsDictionary* names = classAttributes ? classAttributes->findDict("_operationAttributes") : nullptr;
    auto text = [names](const char* key) -> const std::string* { return names ? names->findString(key) : nullptr; };

    for (size_t step = numberOfOperations() + 1; step <= target; ++step) {
        std::optional<KsDictionary> operationAttributes, operandAttributes;
        if (names) {
            // The resource texts are formats with the step number as their only argument.
            KsDictionary a;
            if (const std::string* f = text("operationName")) a.set("name", KsFormat(*f, int64_t(step)));
            if (const std::string* d = text("operationDescription")) a.set("description", *d);
            if (const KsValue* menu = names->find("operationMenu")) a.set("menu", *menu);
            operationAttributes = std::move(a);
            KsDictionary b;
            if (const std::string* f = text("operandName")) b.set("name", KsFormat(*f, int64_t(step)));
            if (const std::string* d = text("operandDescription")) b.set("description", *d);
            operandAttributes = std::move(b);
        }
        auto* operation = ksCast<VXIndexPort>(createInputWithPortClass(
            VXIndexPort::staticClass(), KsFormat("operation_%i", int64_t(step)), operationAttributes));
        if (!operation) break;
        operation->setMaxIndexValue(kMaxOperationCode);
        auto* operand = ksCast<VXNumberPort>(createInputWithPortClass(
            VXNumberPort::staticClass(), KsFormat("operand_%i", int64_t(step)), operandAttributes));
        if (!operand) {
            // An operation without its operand would break the pairing, so it is removed and the
            // count stays below the target.
            deleteInputForKey(operation->key().value_or(""));
            break;
        }
        operationPorts_.push_back(operation);
        operationPorts_.push_back(operand);
    }
    while (numberOfOperations() > target) {
        for (int i = 0; i < 2; ++i) {
            // The key is copied and the pointer dropped before the port is deleted, so the list
            // does not hold a deleted port.
            std::string key = operationPorts_.back()->key().value_or("");
            operationPorts_.pop_back();
            deleteInputForKey(key);
        }
    }
    // The cached pointers have to follow each change of the list. execute checks only the
    // operation pointer before it uses both, which works because ports are kept in pairs.
    firstOperation_ = operationPort(1);
    firstOperand_ = operandPort(1);
    moreOperations_ = numberOfOperations() > 1;
    stateUpdated();
}

namespace {
// One step, inline where a frame runs it: the four plain operations cost less than the call.
[[gnu::always_inline]] inline double applyStep(uint64_t code, double v, double x) {
    // Division and modulo by zero follow floating-point rules: 1 / 0 is infinite and fmod(1, 0) is
    // NaN. fmod keeps the sign of v, so −7 modulo 3 is −1.
    switch (code) {
        case 0: return v + x;
        case 1: return v - x;
        case 2: return v * x;
        case 3: return v / x;
        case 4: return std::fmod(v, x);
        case 5: return std::pow(v, x);
        // x on the left: a NaN operand leaves v, a NaN running value stays.
        case 6: return x < v ? x : v;
        case 7: return x > v ? x : v;
        default: return v;
    }
}
}  // namespace

double VXMath::applyOperation(uint64_t code, double v, double x) { return applyStep(code, v, x); }

bool VXMath::execute(VXContext*, double, const KsDictionary&) {
    // The steps have no precedence among them: an input of 10 with subtract 4, then multiply 3,
    // gives 18.
    double v = inputValue->doubleValue();
    if (firstOperation_) v = applyStep(firstOperation_->indexValue(), v, firstOperand_->doubleValue());
    if (moreOperations_)
        for (size_t step = 2; step <= numberOfOperations(); ++step)
            v = applyStep(operationPort(step)->indexValue(), v, operandPort(step)->doubleValue());
    outputValue->setDoubleValue(v);
    return true;
}

std::optional<KsDictionary> VXMath::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    state->set(kSavedCountKey, KsValue(uint64_t(numberOfOperations()), KsNumberType::UInt64));
    if (!saveCustomInputPortStates(operationPorts_, *state)) return std::nullopt;
    return state;
}

bool VXMath::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    const KsValue* count = state.find(kSavedCountKey);
    // The ports have to exist before their states can be restored; a state without a count gives
    // one step.
    setNumberOfOperations(count ? countFromValue(*count) : 0);
    // The restore stands left of the && so that it runs even when the base call failed.
    return restoreCustomInputPortStates(operationPorts_, state) && ok;
}

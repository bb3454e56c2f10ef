/*
 * Stores a conditioner's configuration and answers queries about it; the rewriting itself is left
 * to derived classes. Inputs and outputs live in vectors paired with separate counts, and index
 * checks test against both. A linked output looks up the name of the input with its index at the
 * moment it is asked, so renaming the input changes the output's answer as well. Options must be
 * added before they can be set or read, because the setters look for an existing entry and do not
 * create one.
 */
#include "sceneio/conditioners/ConditionerBase.h"

#include "sceneio/core/TVXIOLog.h"

// Both vectors get one element to match the counts, which start at 1 in the class. Output 0 is
// linked, so setInput(0, "a") makes getOutput(0) answer "a" too.
ConditionerBase::ConditionerBase() : inputs_(1), outputs_{Output{std::string(), true, false}} {}

// The counts are forced to 0 because the vectors start empty here; the in-class default of 1 would
// disagree with them.
ConditionerBase::ConditionerBase(const ConditionerBase& other) : Conditioner(other), numInputs_(0), numOutputs_(0) {
    TVXIORaiseAssert("false", __FILE__, __func__, __LINE__,
                     "The ConditionerBase copy constructor should not be called");
}

std::string ConditionerBase::getCategory() const { return emptyText_; }

Conditioner* ConditionerBase::create() const {
    TVXIORaiseAssert("false", __FILE__, __func__, __LINE__, "ConditionerBase::create is not supported");
    return nullptr;
}

bool ConditionerBase::setDAE(DAE* dae) {
    dae_ = dae;
    return true;
}

void ConditionerBase::setName(const std::string& name) { name_ = name; }

// Shrinking drops names from the end and growing adds empty ones. Links are not revisited: with
// output 1 linked, going from 2 inputs to 1 makes getOutput(1) answer the empty text.
void ConditionerBase::setNumInputs(uint32_t count, bool variable) {
    numInputs_ = count;
    inputs_.resize(count);
    variableInputs_ = variable;
}

bool ConditionerBase::setInput(uint32_t index, const std::string& name) {
    if (index >= numInputs_ || index >= inputs_.size()) return false;
    inputs_[index] = name;
    return true;
}

// Outputs added by growing start unlinked and not editable, unlike the one the constructor makes.
void ConditionerBase::setNumOutputs(uint32_t count) {
    numOutputs_ = count;
    outputs_.resize(count);
}

bool ConditionerBase::setOutput(uint32_t index, const std::string& name) {
    // A linked output answers its input's name, so renaming it is refused until it is unlinked.
    if (index >= numOutputs_ || index >= outputs_.size() || outputs_[index].linked) return false;
    outputs_[index].name = name;
    return true;
}

bool ConditionerBase::setOutputProperties(uint32_t index, bool linked, bool editable) {
    if (index >= numOutputs_ || index >= outputs_.size()) return false;
    if (linked && editable) return false;
    // The input must exist first: with 1 input and 2 outputs, linking output 1 fails until
    // setNumInputs(2) has run.
    if (linked && index >= numInputs_) return false;
    outputs_[index].linked = linked;
    outputs_[index].editable = editable;
    return true;
}

void ConditionerBase::addBoolOption(const std::string& name, const std::string& text, const std::string& description,
                                    bool value) {
    // emplace keeps an existing entry, so adding a name twice leaves the first text, description
    // and value in force.
    boolOptions_.emplace(name, BoolOption{text, description, value});
}

void ConditionerBase::addStringOption(const std::string& name, const std::string& text, const std::string& description,
                                      const std::string& value, bool flag) {
    stringOptions_.emplace(name, StringOption{text, description, value, flag});
}

void ConditionerBase::addFloatOption(const std::string& name, const std::string& text, const std::string& description,
                                     float value) {
    floatOptions_.emplace(name, FloatOption{text, description, value});
}

const std::string& ConditionerBase::getInput(uint32_t index) const {
    if (index >= numInputs_ || index >= inputs_.size()) return emptyText_;
    return inputs_[index];
}

const std::string& ConditionerBase::getOutput(uint32_t index) const {
    if (index >= numOutputs_ || index >= outputs_.size()) return emptyText_;
    if (outputs_[index].linked) return getInput(index);
    return outputs_[index].name;
}

bool ConditionerBase::isOutputLinked(uint32_t index) const {
    return index < numOutputs_ && index < outputs_.size() && outputs_[index].linked;
}

bool ConditionerBase::isOutputEditable(uint32_t index) const {
    return index < numOutputs_ && index < outputs_.size() && outputs_[index].editable;
}

bool ConditionerBase::getBoolOption(const std::string& name, bool& value) const {
    auto it = boolOptions_.find(name);
    if (it == boolOptions_.end()) return false;
    value = it->second.value;
    return true;
}

bool ConditionerBase::getStringOption(const std::string& name, std::string& value) const {
    auto it = stringOptions_.find(name);
    if (it == stringOptions_.end()) return false;
    value = it->second.value;
    return true;
}

bool ConditionerBase::getFloatOption(const std::string& name, float& value) const {
    auto it = floatOptions_.find(name);
    if (it == floatOptions_.end()) return false;
    value = it->second.value;
    return true;
}

bool ConditionerBase::setBoolOption(const std::string& name, bool value) {
    auto it = boolOptions_.find(name);
    if (it == boolOptions_.end()) return false;
    it->second.value = value;
    return true;
}

bool ConditionerBase::setStringOption(const std::string& name, const std::string& value) {
    auto it = stringOptions_.find(name);
    if (it == stringOptions_.end()) return false;
    // Only the value changes; the flag stays as addStringOption stored it.
    it->second.value = value;
    return true;
}

bool ConditionerBase::setFloatOption(const std::string& name, float value) {
    auto it = floatOptions_.find(name);
    if (it == floatOptions_.end()) return false;
    it->second.value = value;
    return true;
}

void ConditionerBase::printDebugMessage(const std::string&) const {}
void ConditionerBase::printExecutionMessage(const std::string&) const {}
void ConditionerBase::printErrorMessage(const std::string&) const {}

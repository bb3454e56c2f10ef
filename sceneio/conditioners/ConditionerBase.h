#pragma once
// The common base of the COLLADA conditioners: the name, the document model it works on (not
// owned), named inputs and outputs (an output may be linked to the input of the same index, whose
// name it then answers) and three maps of typed options. A new conditioner has one unnamed input
// and one linked output.

#include <string>
#include <vector>

#include "sceneio/conditioners/Conditioner.h"

class ConditionerBase : public Conditioner {
public:
    ConditionerBase();
    ~ConditionerBase() override = default;

    std::string getCategory() const override;
    // Conditioners are made directly by their users: the base has no factory.
    Conditioner* create() const override;
    bool setDAE(DAE* dae) override;
    void setName(const std::string& name) override;
    void setNumInputs(uint32_t count, bool variable) override;
    bool setInput(uint32_t index, const std::string& name) override;
    void setNumOutputs(uint32_t count) override;
    bool setOutput(uint32_t index, const std::string& name) override;
    bool setOutputProperties(uint32_t index, bool linked, bool editable) override;
    void addBoolOption(const std::string& name, const std::string& text, const std::string& description,
                       bool value) override;
    void addStringOption(const std::string& name, const std::string& text, const std::string& description,
                         const std::string& value, bool flag) override;
    void addFloatOption(const std::string& name, const std::string& text, const std::string& description,
                        float value) override;
    const std::string& getName() const override { return name_; }
    uint32_t getNumInputs() const override { return numInputs_; }
    const std::string& getInput(uint32_t index) const override;
    bool hasVariableNumInputs() const override { return variableInputs_; }
    uint32_t getNumOutputs() const override { return numOutputs_; }
    const std::string& getOutput(uint32_t index) const override;
    bool isOutputLinked(uint32_t index) const override;
    bool isOutputEditable(uint32_t index) const override;
    bool getBoolOption(const std::string& name, bool& value) const override;
    bool getStringOption(const std::string& name, std::string& value) const override;
    bool getFloatOption(const std::string& name, float& value) const override;
    bool setBoolOption(const std::string& name, bool value) override;
    bool setStringOption(const std::string& name, const std::string& value) override;
    bool setFloatOption(const std::string& name, float value) override;
    const BoolOptionsMap& getBoolOptionsMap() const override { return boolOptions_; }
    const StringOptionsMap& getStringOptionsMap() const override { return stringOptions_; }
    const FloatOptionsMap& getFloatOptionsMap() const override { return floatOptions_; }

    // Accept a message and do nothing with it.
    void printDebugMessage(const std::string& text) const;
    void printExecutionMessage(const std::string& text) const;
    void printErrorMessage(const std::string& text) const;

protected:
    // Copying is not supported: the copy reports an assertion and has no inputs and no outputs.
    ConditionerBase(const ConditionerBase& other);
    ConditionerBase& operator=(const ConditionerBase&) = delete;

    DAE* dae() const { return dae_; }

private:
    struct Output {
        std::string name;
        bool linked = false;
        bool editable = false;
    };

    std::string name_;
    DAE* dae_ = nullptr;
    uint32_t numInputs_ = 1;
    uint32_t numOutputs_ = 1;
    bool variableInputs_ = false;
    std::vector<std::string> inputs_;
    std::vector<Output> outputs_;
    BoolOptionsMap boolOptions_;
    StringOptionsMap stringOptions_;
    FloatOptionsMap floatOptions_;
    std::string emptyText_;
};

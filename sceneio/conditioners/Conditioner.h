/*
 * Declares the contract of a document-rewriting step as pure virtual calls, plus three small
 * records that each hold a typed option with its label text and description. A caller hands over
 * the document with setDAE, may adjust inputs and outputs by index and options by name, and then
 * calls execute. Calls that can refuse an index or an option name answer a bool.
 */
#pragma once
// The interface of the steps that rewrite a parsed COLLADA document in place before it is
// converted (deindexing, triangulation). A conditioner is configured by name through its inputs,
// outputs and typed options; the import makes the concrete ones directly and uses none of that.

#include <cstdint>
#include <map>
#include <string>

class DAE;

class Conditioner {
public:
    struct BoolOption {
        std::string text;
        std::string description;
        bool value = false;
    };
    struct StringOption {
        std::string text;
        std::string description;
        std::string value;
        // No call here returns this flag alone; a reader gets it from the record in
        // getStringOptionsMap.
        bool flag = false;
    };
    struct FloatOption {
        std::string text;
        std::string description;
        float value = 0;
    };
    using BoolOptionsMap = std::map<std::string, BoolOption>;
    using StringOptionsMap = std::map<std::string, StringOption>;
    using FloatOptionsMap = std::map<std::string, FloatOption>;

    // Virtual so that a concrete conditioner can be deleted through a Conditioner pointer.
    virtual ~Conditioner() = default;
    virtual std::string getBaseName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual std::string getCategory() const = 0;
    virtual Conditioner* create() const = 0;
    virtual bool init() = 0;
    // 0 on success.
    virtual int execute() = 0;
    // ConditionerBase keeps this pointer without owning it, so the document must outlive the
    // conditioner's use of it.
    virtual bool setDAE(DAE* dae) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void setNumInputs(uint32_t count, bool variable) = 0;
    virtual bool setInput(uint32_t index, const std::string& name) = 0;
    virtual void setNumOutputs(uint32_t count) = 0;
    virtual bool setOutput(uint32_t index, const std::string& name) = 0;
    virtual bool setOutputProperties(uint32_t index, bool linked, bool editable) = 0;
    virtual void addBoolOption(const std::string& name, const std::string& text, const std::string& description,
                               bool value) = 0;
    virtual void addStringOption(const std::string& name, const std::string& text, const std::string& description,
                                 const std::string& value, bool flag) = 0;
    virtual void addFloatOption(const std::string& name, const std::string& text, const std::string& description,
                                float value) = 0;
    virtual const std::string& getName() const = 0;
    virtual uint32_t getNumInputs() const = 0;
    virtual const std::string& getInput(uint32_t index) const = 0;
    virtual bool hasVariableNumInputs() const = 0;
    virtual uint32_t getNumOutputs() const = 0;
    virtual const std::string& getOutput(uint32_t index) const = 0;
    virtual bool isOutputLinked(uint32_t index) const = 0;
    virtual bool isOutputEditable(uint32_t index) const = 0;
    // For an unknown name ConditionerBase answers false and leaves value untouched, so the caller
    // can put a default there first.
    virtual bool getBoolOption(const std::string& name, bool& value) const = 0;
    virtual bool getStringOption(const std::string& name, std::string& value) const = 0;
    virtual bool getFloatOption(const std::string& name, float& value) const = 0;
    virtual bool setBoolOption(const std::string& name, bool value) = 0;
    virtual bool setStringOption(const std::string& name, const std::string& value) = 0;
    virtual bool setFloatOption(const std::string& name, float value) = 0;
    // In ConditionerBase these are references to the live maps: later option changes show through
    // them, and they end with the conditioner.
    virtual const BoolOptionsMap& getBoolOptionsMap() const = 0;
    virtual const StringOptionsMap& getStringOptionsMap() const = 0;
    virtual const FloatOptionsMap& getFloatOptionsMap() const = 0;
};

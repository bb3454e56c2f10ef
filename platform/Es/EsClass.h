#pragma once
// A script class: a name and the native callbacks that give its objects their behaviour. Objects
// of a class carry native data (shared, dropped by the engine once the object is collected, after
// `finalize` has seen it). Callbacks run inside the engine on the thread that holds the group;
// they report misuse through `EsCall::raise`, which the engine turns into an Error thrown at the
// calling script, and never throw into the engine themselves.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Es/EsObject.h"

class EsContext;

// What a native callback sees: its context, `this`, the arguments, and how to raise.
struct EsCall {
    explicit EsCall(EsContext& c, EsValue self = EsValue(), std::vector<EsValue> args = {}, EsObject function = {},
                    bool construct = false)
        : context(c),
          thisValue(std::move(self)),
          arguments(std::move(args)),
          callee(std::move(function)),
          constructing(construct) {}

    EsContext& context;
    EsValue thisValue;
    std::vector<EsValue> arguments;
    EsObject callee;
    bool constructing = false;

    size_t count() const { return arguments.size(); }
    const EsValue& argument(size_t i) const;
    // Stores the message; after the callback answers, the script sees an Error with it.
    void raise(std::string message);
    bool raised() const { return raised_.has_value(); }
    const std::optional<std::string>& raisedMessage() const { return raised_; }

private:
    std::optional<std::string> raised_;
};

using EsFunctionCallback = std::function<EsValue(EsCall& call)>;

struct EsClassDefinition {
    std::string name;
    // After an object of the class was made, before the script sees it.
    std::function<void(EsCall& call, const EsObject& object)> initialize;
    // When the engine collects the object (or its group goes away).
    std::function<void(const std::shared_ptr<void>& native)> finalize;
    // A property read; no answer lets the read fall through to the object's own properties.
    std::function<std::optional<EsValue>(EsCall& call, const EsObject& object, const std::string& name)> getProperty;
    // A property write; false lets the write go to the object's own properties.
    std::function<bool(EsCall& call, const EsObject& object, const std::string& name, const EsValue& value)>
        setProperty;
    // The names enumeration shows.
    std::function<std::vector<std::string>(const EsObject& object)> propertyNames;
    // Calling the class's constructor (with or without `new`): the object it answers.
    std::function<EsValue(EsCall& call)> construct;
};

class EsClass {
public:
    explicit EsClass(EsClassDefinition definition) : definition_(std::move(definition)) {}
    EsClass(const EsClass&) = delete;
    EsClass& operator=(const EsClass&) = delete;
    const EsClassDefinition& definition() const { return definition_; }
    const std::string& name() const { return definition_.name; }

private:
    EsClassDefinition definition_;
};

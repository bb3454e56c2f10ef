#pragma once
// A global context: a fresh global environment in a context group, holding the ECMAScript
// built-ins only (no engine-specific globals, printing or modules). Objects of one context may be
// handed to another of the same group. Evaluation, calls and object making run protected: the
// exception is handed back (an Error carries the engine's 1-based "line" of the failing code).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Es/EsClass.h"
#include "platform/Es/EsContextGroup.h"
#include "platform/Es/EsObject.h"

class EsContext {
public:
    static std::shared_ptr<EsContext> create(std::shared_ptr<EsContextGroup> group);
    ~EsContext();
    EsContext(const EsContext&) = delete;
    EsContext& operator=(const EsContext&) = delete;

    EsContextGroup& group() const { return *group_; }
    const std::shared_ptr<EsContextGroup>& groupPointer() const { return group_; }
    EsObject globalObject() const;

    // Evaluates `source` as a program; `startLine` is the line number of its first line.
    // Answers the completion value, or undefined with the exception.
    EsValue evaluate(std::string_view source, std::string_view fileName, int startLine = 1,
                     EsValue* exception = nullptr);
    EsValue call(const EsObject& function, const EsValue& thisValue, const std::vector<EsValue>& arguments,
                 EsValue* exception = nullptr);

    EsObject makeObject();
    EsObject makeArray(const std::vector<EsValue>& elements);
    EsObject makeFunction(const std::string& name, EsFunctionCallback callback);
    // An object of the class with its native data (the class's initialize runs first).
    EsObject makeObject(const EsClass& esClass, std::shared_ptr<void> native);
    // A function that runs the class's construct callback.
    EsObject makeConstructor(const EsClass& esClass);
    // An Error object with the message.
    EsValue makeError(const std::string& message);
    // The script's String(value).
    std::string toString(const EsValue& value);

    void collectGarbage() { group_->collectGarbage(); }

    void* threadForEngine() const { return thread_; }

private:
    EsContext() = default;
    // The engine thread that makes objects now: the running one while a script runs, else ours.
    struct duk_hthread* operationThread() const;
    std::shared_ptr<EsContextGroup> group_;
    void* thread_ = nullptr;  // the engine's thread with its own global environment
    EsObject threadHolder_;   // keeps that thread reachable
};

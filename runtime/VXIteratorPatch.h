#pragma once
// The iterator macro, which evaluates and renders its subpatches once per iteration index, and
// the variables patch that outputs the current index, position and count inside it.

#include <cstdint>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXIterator : public VXPatch {
    VX_PATCH_CLASS(VXIterator, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.port("inputCount", &VXIterator::inputCount);
        c.safe();
        c.optimizedExecution(true);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    double nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    // The base class's steps, kept for every iterator: its evaluation runs them for each iteration
    // without asking again.
    bool _executeSubpatches(double time, const KsDictionary& arguments) final {
        return VXPatch::_executeSubpatches(time, arguments);
    }

    uint64_t countValue() const { return inputCount ? inputCount->indexValue() : 0; }
    // The time the subpatches run at in iteration `index` of `count` when the macro runs at
    // `time`: `time` itself here; subclasses that spread their runs over time answer others.
    virtual double iterationTime(uint64_t index, uint64_t count, double time) const;

    VXIndexPort* inputCount = nullptr;
    uint64_t _currentIndex = 0;  // the iteration being evaluated

private:
    // The subpatches of each of `count` iterations, with the count on the context's iteration
    // levels meanwhile; false at the first iteration that fails.
    bool runIterations(VXContext* context, uint64_t count, double time, const KsDictionary& arguments);
};

class VXIteratorVariables : public VXPatch {
    VX_PATCH_CLASS(VXIteratorVariables, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("outputIndex", &VXIteratorVariables::outputIndex);
        c.port("outputPosition", &VXIteratorVariables::outputPosition);
        c.port("outputCount", &VXIteratorVariables::outputCount);
        c.safe();
    }

    bool setup(VXContext* context) override;
    bool _execute(double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXIterator* _iterator = nullptr;  // the nearest enclosing iterator; not owned
    VXIndexPort* outputIndex = nullptr;
    VXNumberPort* outputPosition = nullptr;
    VXIndexPort* outputCount = nullptr;
};

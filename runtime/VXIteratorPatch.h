#pragma once
// The iterator macro, which evaluates and renders its subpatches once per iteration index, and
// the variables patch that outputs the current index, position and count inside it.

#include <cstdint>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VX_EXPORT VXIterator : public VXPatch {
    VX_DECLARE_PATCH_CLASS(VXIterator, VXPatch)
public:
    static void declarePorts(GFPortDeclarations& declarations) { declarations.ivar("inputCount", &VXIterator::inputCount); }
    static bool isSafe() { return true; }
    static bool supportsOptimizedExecutionForIdentifier(const GFIdentifier&) { return true; }

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    double nextExecutionTimeForSubpatches(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    uint64_t countValue() const { return inputCount ? inputCount->indexValue() : 0; }

    VXIndexPort* inputCount = nullptr;
    uint64_t _currentIndex = 0;  // the iteration being evaluated
};

class VX_EXPORT VXIteratorVariables : public VXPatch {
    VX_DECLARE_PATCH_CLASS(VXIteratorVariables, VXPatch)
public:
    static void declarePorts(GFPortDeclarations& declarations) {
        declarations.ivar("outputIndex", &VXIteratorVariables::outputIndex);
        declarations.ivar("outputPosition", &VXIteratorVariables::outputPosition);
        declarations.ivar("outputCount", &VXIteratorVariables::outputCount);
    }
    static bool isSafe() { return true; }
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }

    bool setup(VXContext* context) override;
    bool _execute(double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXIterator* _iterator = nullptr;  // the nearest enclosing iterator; not owned
    VXIndexPort* outputIndex = nullptr;
    VXNumberPort* outputPosition = nullptr;
    VXIndexPort* outputCount = nullptr;
};

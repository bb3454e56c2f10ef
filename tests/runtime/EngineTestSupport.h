#pragma once
// Small patch classes whose runs are written to one trace, for the engine tests.
#include <string>
#include <vector>

#include "render/VXExecutionPrivate.h"
#include "render/VXRenderingManager.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXContext.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXScalarPorts.h"

// Every run appends "<name>" or "<name>=<value>@<iteration>" here.
std::vector<std::string>& engineTrace();
std::vector<std::string> takeEngineTrace();
// The iteration index of the context's iteration manager when a patch runs.
uint64_t currentIterationOf(VXPatch* patch);

// A constant: a processor without inputs whose output is its user-info "value".
class EConstant : public VXPatch {
    VX_PATCH_CLASS(EConstant, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.port("outputValue", &EConstant::outputValue); }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double value = 1;
    VXNumberPort* outputValue = nullptr;
};

// A processor: output = input + 1.
class EIncrement : public VXPatch {
    VX_PATCH_CLASS(EIncrement, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &EIncrement::inputValue);
        c.port("outputValue", &EIncrement::outputValue);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// A processor with its own timebase (parent by default): output = patch time × scale.
class EClock : public VXPatch {
    VX_PATCH_CLASS(EClock, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.timeMode(kVXTimeModeTimebase);
        c.port("outputValue", &EClock::outputValue);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    double scale = 1;
    VXNumberPort* outputValue = nullptr;
};

// A processor: output = floor(input / 2).
class EHalf : public VXPatch {
    VX_PATCH_CLASS(EHalf, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputValue", &EHalf::inputValue);
        c.port("outputValue", &EHalf::outputValue);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXNumberPort* inputValue = nullptr;
    VXIndexPort* outputValue = nullptr;
};

// A consumer that traces its input value and iteration; `fail` makes its run fail.
class ESink : public VXPatch {
    VX_PATCH_CLASS(ESink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &ESink::inputValue);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::string name = "sink";
    bool fail = false;
    VXNumberPort* inputValue = nullptr;
};

// A consumer with two selectable inputs that pull only while selected; traces both values.
class ESelect : public VXPatch, public VXMultiplexerSelection {
    VX_PATCH_CLASS(ESelect, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputFirst", &ESelect::inputFirst);
        c.port("inputSecond", &ESelect::inputSecond);
    }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXPort* _activePort() const override { return selected == 0 ? inputFirst : inputSecond; }
    int selected = 0;
    VXMultiplexerNumberPort* inputFirst = nullptr;
    VXMultiplexerNumberPort* inputSecond = nullptr;
};

// A render-state port that traces its set and unset calls with its value.
class EStatePort : public VXIndexPort, public VXOpenGLPort {
    KS_DECLARE_CLASS(EStatePort)
public:
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;
};

// A drawing consumer with one render-state input that takes automatic states.
class ESprite : public VXRenderingPatch {
    VX_PATCH_CLASS(ESprite, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.executionMode(kVXExecutionModeConsumer); }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool automaticStateSet(VXContext*) override { return automatic; }
    bool allowsScissors(VXContext*) override { return scissors; }
    Ref<VXTypeInstance> createDodForContext(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    bool automatic = true;
    bool scissors = false;
    int64_t failAt = -1;  // the iteration whose run fails, if any
    DyRect area = DyRectMake(0, 0, 1, 1);
    EStatePort* state = nullptr;
};

template <class T>
Ref<T> makePatch() {
    return GFNode::make<T>();
}

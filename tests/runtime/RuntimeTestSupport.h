#pragma once
// Patch classes, a rendering context and small helpers shared by the runtime tests.
#include <string>
#include <vector>
#include "tests/support/Exceptions.h"
#include "tests/support/LogCapture.h"

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"

// Every lifecycle hook of the test patches appends "<hook> <name>" here.
std::vector<std::string>& lifecycleLog();

// A patch whose hooks are recorded under its user-info "name"; `failSetup` makes setup fail.
class TRecorder : public VXPatch {
    VX_PATCH_CLASS(TRecorder, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    bool failSetup = false;
    std::string name() const;
    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    void disable(VXContext* context) override;
    void cleanup(VXContext* context) override;
};

class TConsumer : public TRecorder {
    VX_PATCH_CLASS(TConsumer, TRecorder)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.port("inputValue", &TConsumer::inputValue);
    }
    VXNumberPort* inputValue = nullptr;
};

class TProvider : public TRecorder {
    VX_PATCH_CLASS(TProvider, TRecorder)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.port("outputValue", &TProvider::outputValue);
    }
    VXNumberPort* outputValue = nullptr;
};

class TProcessor : public TRecorder {
    VX_PATCH_CLASS(TProcessor, TRecorder)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue", &TProcessor::inputValue);
        c.port("outputValue", &TProcessor::outputValue);
    }
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
};

// A macro of declared mode 4: never a consumer.
class TNoConsumerMacro : public TRecorder {
    VX_PATCH_CLASS(TNoConsumerMacro, TRecorder)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeDerivedNoConsumer);
    }
};

// A processor with state keys: a number, a flag and an object.
class TStateful : public VXPatch {
    VX_PATCH_CLASS(TStateful, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) { c.stateKeys({"count", "flag", "payload"}); }
    static void defineProperties();
    int64_t count = 0;
    bool flag = false;
    KsValue payload;
};

// The registry the state tests restore subpatches through.
GFNodeManager* runtimeTestManager();

// A context that runs patches the way a rendering context starts and stops them.
class TestContext : public VXContext {
    KS_DECLARE_CLASS(TestContext)
public:
    bool startRenderingPatch(VXPatch* patch, const KsDictionary* options) override;
    void stopRenderingPatch(VXPatch* patch) override;
    void pauseRenderingPatch(VXPatch* patch) override;
    void resumeRenderingPatch(VXPatch* patch) override;
    bool renderPatch(VXPatch*, double, const KsDictionary&) override { return false; }
    double nextExecutionTimeForPatch(VXPatch*, double, const KsDictionary&) override { return 0; }
    bool prerenderPatch(VXPatch*, double, DySize, const KsDictionary&) override { return false; }
    Ref<VXPatchRenderingInfo> info;
};

// A patch for ports to live on.
Ref<VXPatch> makeHost();

template <class T>
T* addInput(VXPatch* patch, const std::string& key) {
    return static_cast<T*>(patch->createInputWithPortClass(T::staticClass(), key, std::nullopt));
}
template <class T>
T* addOutput(VXPatch* patch, const std::string& key) {
    return static_cast<T*>(patch->createOutputWithPortClass(T::staticClass(), key, std::nullopt));
}

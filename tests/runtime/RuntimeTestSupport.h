#pragma once
// Patch classes, a rendering context and small helpers shared by the runtime tests.
#include <string>
#include <vector>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/KsException.h"
#include "platform/Ks/KsKeyValueCoding.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"

// Every lifecycle hook of the test patches appends "<hook> <name>" here.
std::vector<std::string>& lifecycleLog();

// A patch whose hooks are recorded under its user-info "name"; `failSetup` makes setup fail.
class TRecorder : public VXPatch {
    VX_DECLARE_PATCH_CLASS(TRecorder, VXPatch)
public:
    bool failSetup = false;
    std::string name() const;
    bool setup(VXContext* context) override;
    void enable(VXContext* context) override;
    void disable(VXContext* context) override;
    void cleanup(VXContext* context) override;
};

class TConsumer : public TRecorder {
    VX_DECLARE_PATCH_CLASS(TConsumer, TRecorder)
public:
    static int32_t executionModeWithIdentifier(const GFIdentifier&) { return kVXExecutionModeConsumer; }
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    VXNumberPort* inputValue = nullptr;
    static void declarePorts(GFPortDeclarations& d) { d.ivar("inputValue", &TConsumer::inputValue); }
};

class TProvider : public TRecorder {
    VX_DECLARE_PATCH_CLASS(TProvider, TRecorder)
public:
    static int32_t executionModeWithIdentifier(const GFIdentifier&) { return kVXExecutionModeProvider; }
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    VXNumberPort* outputValue = nullptr;
    static void declarePorts(GFPortDeclarations& d) { d.ivar("outputValue", &TProvider::outputValue); }
};

class TProcessor : public TRecorder {
    VX_DECLARE_PATCH_CLASS(TProcessor, TRecorder)
public:
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    static bool isSafe() { return true; }
    VXNumberPort* inputValue = nullptr;
    VXNumberPort* outputValue = nullptr;
    static void declarePorts(GFPortDeclarations& d) {
        d.ivar("inputValue", &TProcessor::inputValue);
        d.ivar("outputValue", &TProcessor::outputValue);
    }
};

// A macro of declared mode 4: never a consumer.
class TNoConsumerMacro : public TRecorder {
    VX_DECLARE_PATCH_CLASS(TNoConsumerMacro, TRecorder)
public:
    static int32_t executionModeWithIdentifier(const GFIdentifier&) { return kVXExecutionModeDerivedNoConsumer; }
};

// A processor with state keys: a number, a flag and an object.
class TStateful : public VXPatch {
    VX_DECLARE_PATCH_CLASS(TStateful, VXPatch)
public:
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    static std::optional<std::vector<std::string>> stateKeysWithIdentifier(const GFIdentifier&) {
        return std::vector<std::string>{"count", "flag", "payload"};
    }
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

template <class F>
std::string reasonOf(F&& f) {
    try {
        f();
    } catch (const KsException& e) {
        return e.reason();
    }
    return "";
}

class LogLines {
public:
    LogLines() {
        GFGetLogMessageCallback(&previous_, &reference_);
        GFSetLogMessageCallback([](const KsObject*, const std::string& m, void* self) {
            static_cast<LogLines*>(self)->lines.push_back(m);
        }, this);
    }
    ~LogLines() { GFSetLogMessageCallback(previous_, reference_); }
    bool contains(const std::string& text) const {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    GFLogMessageCallback previous_ = nullptr;
    void* reference_ = nullptr;
};

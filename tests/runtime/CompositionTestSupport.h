#pragma once
// Helpers of the composition, registry and repository tests.
#include <mutex>
#include <string>
#include <vector>

#include "graph/GFLog.h"
#include "image/VXImagePort.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/TestSupport.h"

// Test patch classes: a safe processor with number, string and image inputs, a class that
// is not safe, a safe macro and a consumer.
class CTProcessor : public VXPatch {
    VX_DECLARE_PATCH_CLASS(CTProcessor, VXPatch)
public:
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    static bool isSafe() { return true; }
    VXNumberPort* inputValue = nullptr;
    VXStringPort* inputLabel = nullptr;
    VXImagePort* inputImage = nullptr;
    VXNumberPort* outputValue = nullptr;
    VXImagePort* outputImage = nullptr;
    static void declarePorts(GFPortDeclarations& d) {
        d.ivar("inputValue", &CTProcessor::inputValue);
        d.ivar("inputLabel", &CTProcessor::inputLabel);
        d.ivar("inputImage", &CTProcessor::inputImage);
        d.ivar("outputValue", &CTProcessor::outputValue);
        d.ivar("outputImage", &CTProcessor::outputImage);
    }
};

class CTUnsafe : public VXPatch {
    VX_DECLARE_PATCH_CLASS(CTUnsafe, VXPatch)
public:
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
};

// Raises from setState: loading must log and drop the root. Counts live instances.
class CTThrower : public VXPatch {
    VX_DECLARE_PATCH_CLASS(CTThrower, VXPatch)
public:
    static bool isSafe() { return true; }
    static int& liveCount() {
        static int count = 0;
        return count;
    }
    CTThrower() { ++liveCount(); }
    ~CTThrower() override { --liveCount(); }
    bool setState(const KsDictionary&) override;
};

class CTMacro : public VXPatch {
    VX_DECLARE_PATCH_CLASS(CTMacro, VXPatch)
public:
    static bool isSafe() { return true; }
};

class CTConsumer : public VXPatch {
    VX_DECLARE_PATCH_CLASS(CTConsumer, VXPatch)
public:
    static int32_t executionModeWithIdentifier(const GFIdentifier&) { return kVXExecutionModeConsumer; }
    static bool allowsSubpatchesWithIdentifier(const GFIdentifier&) { return false; }
    static bool isSafe() { return true; }
};

namespace vxtest {

// Registers the test classes with the patch registry (once per process).
void registerCompositionTestPatches();
// A root patch holding one CTProcessor ("processor") whose number and string inputs are
// published as "amount" and "label" and whose output is published as "result".
Ref<VXPatch> makePassThroughRoot(CTProcessor** inner = nullptr);

// Collects the messages of the log sink for the life of the object.
class CompositionLogCapture {
public:
    CompositionLogCapture() {
        GFGetLogMessageCallback(&previous_, &previousReference_);
        GFSetLogMessageCallback(
            [](const KsObject*, const std::string& message, void* self) {
                auto* capture = static_cast<CompositionLogCapture*>(self);
                std::lock_guard<std::mutex> guard(capture->mutex_);
                capture->messages_.push_back(message);
            },
            this);
    }
    ~CompositionLogCapture() { GFSetLogMessageCallback(previous_, previousReference_); }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    bool contains(const std::string& text) {
        for (const std::string& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    GFLogMessageCallback previous_ = nullptr;
    void* previousReference_ = nullptr;
};

// Runs a python3 script (given as text) with the arguments; answers its exit status.
inline int runPython(const std::string& script, const std::string& arguments, std::string* output = nullptr) {
    TempDir dir;
    std::string path = dir.str() + "/script.py";
    writeFile(path, script);
    return runCommand("python3 " + path + " " + arguments, output);
}

}  // namespace vxtest

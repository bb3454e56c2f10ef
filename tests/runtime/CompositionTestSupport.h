#pragma once
// Helpers of the composition, registry and repository tests.
#include <mutex>
#include <string>
#include <vector>
#include "tests/support/LogCapture.h"

#include "graph/GFLog.h"
#include "image/VXImagePort.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/TestSupport.h"

// Test patch classes: a safe processor with number, string and image inputs, a class that
// is not safe, a safe macro and a consumer.
class CTProcessor : public VXPatch {
    VX_PATCH_CLASS(CTProcessor, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputValue", &CTProcessor::inputValue);
        c.port("inputLabel", &CTProcessor::inputLabel);
        c.port("inputImage", &CTProcessor::inputImage);
        c.port("outputValue", &CTProcessor::outputValue);
        c.port("outputImage", &CTProcessor::outputImage);
    }
    VXNumberPort* inputValue = nullptr;
    VXStringPort* inputLabel = nullptr;
    VXImagePort* inputImage = nullptr;
    VXNumberPort* outputValue = nullptr;
    VXImagePort* outputImage = nullptr;
};

class CTUnsafe : public VXPatch {
    VX_PATCH_CLASS(CTUnsafe, VXPatch)
public:
};

// Raises from setState: loading must log and drop the root. Counts live instances.
class CTThrower : public VXPatch {
    VX_PATCH_CLASS(CTThrower, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.safe();
    }
    static int& liveCount() {
        static int count = 0;
        return count;
    }
    CTThrower() { ++liveCount(); }
    ~CTThrower() override { --liveCount(); }
    bool setState(const KsDictionary&) override;
};

class CTMacro : public VXPatch {
    VX_PATCH_CLASS(CTMacro, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.safe();
    }
};

class CTConsumer : public VXPatch {
    VX_PATCH_CLASS(CTConsumer, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
    }
};

// Inputs only and no state keys: as a root, its saved state is empty.
class CTSink : public VXPatch {
    VX_PATCH_CLASS(CTSink, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputValue", &CTSink::inputValue);
        c.port("inputLabel", &CTSink::inputLabel);
    }
    VXNumberPort* inputValue = nullptr;
    VXStringPort* inputLabel = nullptr;
};

namespace vxtest {

// Registers the test classes with the patch registry (once per process).
void registerCompositionTestPatches();
// A root patch holding one CTProcessor ("processor") whose number and string inputs are
// published as "amount" and "label" and whose output is published as "result".
Ref<VXPatch> makePassThroughRoot(CTProcessor** inner = nullptr);

// Runs a python3 script (given as text) with the arguments; answers its exit status.
inline int runPython(const std::string& script, const std::string& arguments, std::string* output = nullptr) {
    TempDir dir;
    std::string path = dir.str() + "/script.py";
    writeFile(path, script);
    return runCommand("python3 " + path + " " + arguments, output);
}

}  // namespace vxtest

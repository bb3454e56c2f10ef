#pragma once
// Plug-in classes of the test executable itself, registered with VXPlugIn::registerPlugInClass,
// and a fixture that makes their host patches. A test runs code inside a plug-in call by setting
// the hook of that call.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plugin/VXPlugInKit.h"
#include "runtime/VXPatchRegistry.h"

namespace plugintest {

// Every property type, with attributes, two settings and hooks for each call.
class BridgePlugIn : public VXPlugIn {
    VX_PLUGIN_CLASS(BridgePlugIn, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c);
    VX_PLUGIN_INPUT(double, inputNumber)
    VX_PLUGIN_INPUT(bool, inputFlag)
    VX_PLUGIN_INPUT(uint64_t, inputIndex)
    VX_PLUGIN_INPUT(DyColor*, inputColor)
    VX_PLUGIN_INPUT(std::string, inputText)
    VX_PLUGIN_INPUT(KsDictionary, inputDict)
    VX_PLUGIN_INPUT(KsArray, inputList)
    VX_PLUGIN_INPUT(VXPlugInInputImageSource*, inputImage)
    VX_PLUGIN_OUTPUT(double, setOutputNumber)
    VX_PLUGIN_OUTPUT(std::string, setOutputText)
    VX_PLUGIN_OUTPUT(DyColor*, setOutputColor)
    VX_PLUGIN_OUTPUT(KsDictionary, setOutputDict)
    VX_PLUGIN_OUTPUT(KsArray, setOutputList)
    VX_PLUGIN_OUTPUT(VXPlugInOutputImageProvider*, setOutputImage)

    // The "threshold" setting lives in the class's key-value table: a number, never negative,
    // 0 when set to null.
    double threshold = 0;

    static inline std::function<bool(BridgePlugIn*)> onStart;
    static inline std::function<bool(BridgePlugIn*)> onExecute;
    static inline std::function<double(BridgePlugIn*, double)> onExecutionTime;
    bool startExecution(VXPlugInContext*) override { return onStart ? onStart(this) : true; }
    bool execute(VXPlugInContext*, double, const KsDictionary&) override { return onExecute ? onExecute(this) : true; }
    double executionTimeForContext(VXPlugInContext* c, double t, const KsDictionary& a) override {
        return onExecutionTime ? onExecutionTime(this, t) : VXPlugIn::executionTimeForContext(c, t, a);
    }
    static void resetHooks() {
        onStart = nullptr;
        onExecute = nullptr;
        onExecutionTime = nullptr;
    }
};

// Registers the test classes once and makes host patches of them.
class PlugInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void TearDown() override { BridgePlugIn::resetHooks(); }
    static Ref<VXPlugInPatch> make(const std::string& className) {
        return ksCast<VXPlugInPatch>(GFNode::newWithIdentifier(VXPlugInPatch::staticClass(), className));
    }
    // Runs the plug-in's execute call as the engine would, with the ports given marked updated.
    static bool executeMarking(VXPlugInPatch* patch, const std::vector<std::string>& updated) {
        for (GFPort* p : patch->inputPorts())
            if (auto* port = dynamic_cast<VXPort*>(p)) {
                bool marked = std::find(updated.begin(), updated.end(), port->key().value_or("")) != updated.end();
                port->_setUpdated(marked);
            }
        return patch->execute(nullptr, 0, KsDictionary());
    }
};

}  // namespace plugintest

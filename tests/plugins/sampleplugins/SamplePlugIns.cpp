// Plug-ins of the plug-in tests, built into a bundle that the tests copy into a library folder
// of their own. SampleScale scales a number by a factor and adds its "offset" setting;
// SampleCounter counts its executions.
#include "plugin/VXPlugInKit.h"

namespace {

// Two small plug-in classes, each described by a static describePlugIn and run through execute,
// which reads the declared inputs and sets one output. SampleScale keeps nothing of its own
// between calls and takes its offset from the key-value table, while SampleCounter carries its
// count in the instance. The bundle's entry point touches both classes and answers SampleScale as
// the principal one.
class SampleScale : public VXPlugIn {
    VX_PLUGIN_CLASS(SampleScale, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        c.attributes(
            KsDictionary{{VXPlugInAttributeNameKey, "Sample Scale"},
                         {VXPlugInAttributeCategoriesKey, KsArray{KsValue("Numeric")}},
                         {VXPlugInAttributeExamplesKey, KsArray{KsValue("Scale.vxc"), KsValue("/abs/Other.vxc")}}});
        c.property<double>("inputValue");
        c.property<double>("inputFactor");
        c.property<double>("outputValue");
        // With the factor left at its default of 2, an input of 3 gives 6 plus the offset.
        c.propertyPortAttributes(
            {{"inputFactor", KsDictionary{{VXPortAttributeNameKey, "Factor"}, {VXPortAttributeDefaultValueKey, 2.0}}}});
        c.plugInKeys({"offset"});
    }
    VX_PLUGIN_INPUT(double, inputValue)
    VX_PLUGIN_INPUT(double, inputFactor)
    VX_PLUGIN_OUTPUT(double, setOutputValue)

    bool execute(VXPlugInContext*, double, const KsDictionary&) override {
        // An offset that yields no double counts as 0, so the product then passes unchanged.
        double offset = valueForKey("offset").getIfDouble().value_or(0);
        setOutputValue(inputValue() * inputFactor() + offset);
        return true;
    }
};

class SampleCounter : public VXPlugIn {
    VX_PLUGIN_CLASS(SampleCounter, VXPlugIn)
public:
    static void describePlugIn(VXPlugInClassBuilder& c) {
        c.executionMode(kVXPlugInExecutionModeProvider);
        c.timeMode(kVXPlugInTimeModeTimeBase);
        c.property<uint64_t>("outputCount");
    }
    VX_PLUGIN_OUTPUT(uint64_t, setOutputCount)

    bool execute(VXPlugInContext*, double, const KsDictionary&) override {
        // Incremented before it is output, so the first execution gives 1.
        setOutputCount(++count_);
        return true;
    }

private:
    uint64_t count_ = 0;
};

}  // namespace

VX_REGISTER_PLUGIN_CLASS(SampleScale)
VX_REGISTER_PLUGIN_CLASS(SampleCounter)

extern "C" VX_EXPORT KsClass* VexiloBundleRegisterClasses(void) {
    // Called for its effect alone; the result is dropped.
    SampleCounter::staticClass();
    return SampleScale::staticClass();
}

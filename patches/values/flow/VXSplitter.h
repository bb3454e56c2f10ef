#pragma once
// The pass-through patch: one input port "input" and one output port "output" of one chosen
// port class; executing it copies the input's value to the output. The port class is the state
// key "portClass" (a class, as a pointer value); changing it replaces both ports and keeps the
// links on either side. In saved states the class is stored by its file name, and a name from a
// file is resolved among the port-type menu's classes only.
//
// Number and index splitters bound their input to "portMinValue" ... "portMaxValue" (NaN: no
// bound); index splitters can label their choices, a "-" label being a menu separator that takes
// no index.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "runtime/VXPatch.h"

class VXPort;

class VXSplitter : public VXPatch {
    VX_PATCH_CLASS(VXSplitter, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXSplitterUI");
        c.safe();
        c.runsOnEveryPull();
        c.stateKeys({"portClass", "portMinValue", "portMaxValue"});
        c.stateVersion(1);
    }

    bool initWithIdentifier(const GFIdentifier& identifier) override;

    // The class of the input port as the port reports it (VXIndexPort for an index splitter).
    KsClass* portClass() const;
    // Replaces both ports by ports of `cls`; ignored for anything that is not a port class that
    // can be made, and for the current class.
    void setPortClass(KsClass* cls);
    VXPort* inputPort() const { return input_; }

    double portMinValue() const { return min_; }
    double portMaxValue() const { return max_; }
    // Ignored when it would not stay below the maximum; NaN clears the bound.
    void setPortMinValue(double value);
    // Ignored when it would not stay above the minimum; NaN clears the bound.
    void setPortMaxValue(double value);
    bool usesIndexLabels() const { return useLabels_; }
    void setUsesIndexLabels(bool on);
    size_t indexLabelsCount() const { return labels_ ? labels_->size() : 0; }
    std::optional<std::string> indexLabelAtIndex(size_t index) const;
    // Appends a label named from the attribute file's "_defaultLabel" and the label count; does
    // nothing before labels were first turned on.
    void addIndexLabel();
    void removeIndexLabelAtIndex(size_t index);
    void setIndexLabel(const std::string& label, size_t index);
    VXPort* outputPort() const { return output_; }

    // The input takes the rendering-use flag of the output, so that the flag travels upstream.
    void _forwardRenderingFlag() override;
    // The output takes the input's value; answers what that answers.
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

private:
    static void defineProperties();
    // Applies the bounds and labels to the input.
    void configurePort();
    void updateMaxFromLabels();
    VXPort* input_ = nullptr;
    VXPort* output_ = nullptr;
    double min_ = NAN;
    double max_ = NAN;
    bool useLabels_ = false;
    std::optional<std::vector<std::string>> labels_;
};

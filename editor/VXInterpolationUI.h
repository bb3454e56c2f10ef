#pragma once
// The interpolation patch's settings panel: the choice between the standard and the custom
// curve, and the curve graph with the selected point's time and value.

#include "editor/VXInspector.h"

class KsMatrix;
class VXInterpolationView;

class VXInterpolationUI : public VXInspector {
    KS_DECLARE_CLASS(VXInterpolationUI)
public:
    VXInterpolationUI();
    static const char* viewNibNameForClass() { return "VXInterpolationUI"; }
    std::string viewNibName() const override { return viewNibNameForClass(); }
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    // The matrix's action: the selected cell's tag becomes the custom-curve flag.
    void updateInterpolation();

    // Outlets.
    Ref<KsMatrix> interpolationMatrix;
    Ref<VXInterpolationView> splineView;
    // Takes the matrix's action for the inspector (which is no responder).
    Ref<KsObject> actionTarget;

protected:
    ~VXInterpolationUI() override;
};

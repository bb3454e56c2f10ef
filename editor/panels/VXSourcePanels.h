#pragma once
// The panels that edit a programmable patch's sources: the expression panel (one formula, no line
// numbers, only keyword colouring) and the GLSL shader panel (vertex and fragment sources). Each
// source view is bound to its patch while the panel is set up and let go on reset. Also the source
// pane the other source-editing panels (OpenCL, image kernel) build theirs with.

#include "editor/VXProgrammablePatchView.h"
#include "editor/panels/VXSmallPanels.h"

namespace vxpanel {
// An editing source view in a scroll view filling `frame` above a status line (an icon and the
// compile message) 20 points high, all in one view added to `parent`; the pane follows the size of
// its superview.
Ref<VXProgrammablePatchView> sourcePane(KsView* parent, DyRect frame);
// Binds `view` to the patch's source type at `index` (when the patch is programmable and has one);
// unbound otherwise.
void bindSource(VXProgrammablePatchView* view, VXPatch* patch, size_t index);
}  // namespace vxpanel

class VXExpressionUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXExpressionUI)
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    Ref<VXProgrammablePatchView> expressionView;
};

class VXGLSLShaderUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXGLSLShaderUI)
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;
    Ref<VXProgrammablePatchView> vertexView, fragmentView;
};

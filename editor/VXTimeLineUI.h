#pragma once
// The timeline patch's settings panel: the curve editor with its buttons.

#include "editor/VXInspector.h"

class VXTimeLineEditorView;

class VXTimeLineUI : public VXInspector {
    KS_DECLARE_CLASS(VXTimeLineUI)
public:
    VXTimeLineUI();
    static const char* viewNibNameForClass() { return "VXTimeLineUI"; }
    std::string viewNibName() const override { return viewNibNameForClass(); }
    void setupViewForPatch(VXPatch* patch) override;
    void resetView() override;

    // Outlet.
    Ref<VXTimeLineEditorView> editorView;

protected:
    ~VXTimeLineUI() override;
};

#pragma once
// The column browser of compositions: the macro tree of a root patch, with the macros the path bar
// opens (VXPatchIsEnterableMacro) as its branches.

#include "editor/GFGraphBrowserView.h"
#include "editor/VXPatchPathView.h"

class VXPatchBrowserView : public GFGraphBrowserView {
    KS_DECLARE_CLASS(VXPatchBrowserView)
public:
    explicit VXPatchBrowserView(DyRect frame = DyRect{});
    static Ref<VXPatchBrowserView> make(DyRect frame) { return makeRef<VXPatchBrowserView>(frame); }

    VXPatch* rootPatch() const { return ksCast<VXPatch>(rootGraph()); }
    void setRootPatch(VXPatch* patch) { setRootGraph(patch); }
    VXPatch* currentPatch() const { return ksCast<VXPatch>(currentNode()); }
    void setCurrentPatch(VXPatch* patch) { setCurrentNode(patch); }
    VXPatchEditorView* patchEditor() const { return ksCast<VXPatchEditorView>(graphEditor()); }
    void setPatchEditor(VXPatchEditorView* editor) { setGraphEditor(editor); }

    bool _isGraph(const GFNode* node) const override { return VXPatchIsEnterableMacro(node); }

protected:
    ~VXPatchBrowserView() override;
};

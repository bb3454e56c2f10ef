#pragma once
// The path bar of compositions: its graphs are patches, and a patch opens as a macro only when its
// class allows subpatches and it was not made from a registered composition (those stay closed).

#include "editor/GFGraphPathView.h"
#include "editor/VXPatchEditorView.h"

// Whether the bar and the browser open `node` as a macro.
bool VXPatchIsEnterableMacro(const GFNode* node);

class VXPatchPathView : public GFGraphPathView {
    KS_DECLARE_CLASS(VXPatchPathView)
public:
    // The first bar made on a thread turns on the loading of patch attributes for that thread, so
    // that the segments can show the patches' names.
    explicit VXPatchPathView(DyRect frame = DyRect{});
    // Turns the loading of patch attributes on for the calling thread, once per thread.
    static void initializeForThread();
    static Ref<VXPatchPathView> make(DyRect frame) { return makeRef<VXPatchPathView>(frame); }

    VXPatch* rootPatch() const { return ksCast<VXPatch>(rootGraph()); }
    void setRootPatch(VXPatch* patch) { setRootGraph(patch); }
    VXPatch* currentPatch() const { return ksCast<VXPatch>(currentNode()); }
    void setCurrentPatch(VXPatch* patch) { setCurrentNode(patch); }
    VXPatchEditorView* patchEditor() const { return ksCast<VXPatchEditorView>(graphEditor()); }
    void setPatchEditor(VXPatchEditorView* editor) { setGraphEditor(editor); }

    bool _isGraph(const GFNode* node) const override { return VXPatchIsEnterableMacro(node); }

protected:
    ~VXPatchPathView() override;
};

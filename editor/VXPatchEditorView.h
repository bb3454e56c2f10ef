#pragma once
// The editor container of compositions: a graph editor whose graph is a patch, with its display
// settings exposed as bindings and the process-wide cache the patch view draws its patches from.
// Execution visualisation is turned off before the view goes away.

#include <optional>
#include <string>
#include <vector>

#include "editor/GFGraphEditorView.h"
#include "platform/KsApp/KsBinding.h"
#include "runtime/VXPatch.h"

class VXCache;
class VXPatchManagerView;

class VXPatchEditorView : public GFGraphEditorView, public KsBindable {
    KS_DECLARE_CLASS(VXPatchEditorView)
public:
    explicit VXPatchEditorView(DyRect frame = DyRect{});
    static Ref<VXPatchEditorView> make(DyRect frame) { return makeRef<VXPatchEditorView>(frame); }

    VXPatch* patch() const;
    void setPatch(VXPatch* patch) { setGraph(patch); }
    VXPatchManagerView* patchManager() const;
    void setPatchManager(VXPatchManagerView* manager);
    void showInspector(KsObject* /*sender*/) { showGraphEditorInspector(); }

    // The drawing cache shared by every patch editor of the process: 64 MiB, no age limit.
    static VXCache* drawingCache();

    // Whether the patch view flashes patches as they execute.
    bool visualDebugging() const;
    void setVisualDebugging(bool on);

    // Patches without a view class of their own are shown in the patch view.
    KsClass* _graphViewClassForGraph(const GFGraph* graph) const override;

    // Bindings: "patch" (VXPatch), "gridStep" and "zoomFactor" (KsNumber), "backgroundColor" and
    // "gridColor" (KsColor: an array of red, green, blue and optional alpha in 0...1).
    std::vector<std::string> exposedBindings() const override;
    std::string valueClassForBinding(const std::string& binding) const override;
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

protected:
    ~VXPatchEditorView() override;
};

// A colour of the bindings from its array form; nothing for anything else.
std::optional<KsRGBA> VXColorFromValue(const KsValue& value);

/*
 * Connects a generic graph editor to patches: it picks the view that shows a patch, passes
 * execution visualisation through to that view, and turns binding values into calls on the
 * editor's setters. The visualisation state lives in the patch view alone, so without such a view
 * it reads as off and setting it does nothing. Bindings are matched by name, and an unknown name
 * has an empty value class and is ignored when set.
 */
#include "editor/VXPatchEditorView.h"

#include <algorithm>

#include "editor/VXPatchActor.h"
#include "editor/VXPatchManagerView.h"
#include "editor/VXPatchView.h"

KS_DEFINE_CLASS(VXPatchEditorView, GFGraphEditorView, nullptr)

namespace {

// Null when the editor has no view or shows one of another class; each caller checks for it.
VXPatchView* patchViewOf(const GFGraphEditorView* editor) { return dynamic_cast<VXPatchView*>(editor->graphView()); }

}  // namespace

// [1, 0.5, 2] becomes (1, 0.5, 1, 1): components are clamped and a missing alpha is opaque. One
// entry that is not a number rejects the whole array.
std::optional<KsRGBA> VXColorFromValue(const KsValue& value) {
    const KsArray* a = value.getIfArray();
    // The upper bound also keeps the loop inside the four elements of c.
    if (!a || a->size() < 3 || a->size() > 4) return std::nullopt;
    double c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < a->size(); ++i) {
        if (!(*a)[i].isNumber()) return std::nullopt;
        c[i] = std::clamp((*a)[i].doubleValue(), 0.0, 1.0);
    }
    return KsRGBA{c[0], c[1], c[2], c[3]};
}

VXPatchEditorView::VXPatchEditorView(DyRect frame) : GFGraphEditorView(frame) {}

VXPatchEditorView::~VXPatchEditorView() {
    // The patch view stops following the patch's execution before the editor lets it go.
    if (VXPatchView* view = patchViewOf(this)) view->setVisualizePatchExecution(false);
}

KsClass* VXPatchEditorView::_graphViewClassForGraph(const GFGraph* graph) const {
    KsClass* own = graph->graphViewClass();
    // A graph's own view class wins, even for a patch. A graph that is neither a patch nor has a
    // class yields null.
    return own || !dynamic_cast<const VXPatch*>(graph) ? own : VXPatchView::staticClass();
}

VXPatch* VXPatchEditorView::patch() const { return ksCast<VXPatch>(graph()); }

VXPatchManagerView* VXPatchEditorView::patchManager() const { return ksCast<VXPatchManagerView>(nodeManager()); }

void VXPatchEditorView::setPatchManager(VXPatchManagerView* manager) { setNodeManager(manager); }

VXCache* VXPatchEditorView::drawingCache() { return VXPatchEditorDrawingCache(); }

bool VXPatchEditorView::visualDebugging() const {
    VXPatchView* view = patchViewOf(this);
    return view && view->visualizePatchExecution();
}

void VXPatchEditorView::setVisualDebugging(bool on) {
    if (VXPatchView* view = patchViewOf(this)) view->setVisualizePatchExecution(on);
}

std::vector<std::string> VXPatchEditorView::exposedBindings() const {
    return {"patch", "gridStep", "backgroundColor", "gridColor", "zoomFactor"};
}

std::string VXPatchEditorView::valueClassForBinding(const std::string& binding) const {
    if (binding == "patch") return "VXPatch";
    if (binding == "gridStep" || binding == "zoomFactor") return "KsNumber";
    if (binding == "backgroundColor" || binding == "gridColor") return "KsColor";
    return {};
}

void VXPatchEditorView::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding == "patch") {
        setPatch(value.getIfObject<VXPatch>());
    } else if (binding == "gridStep") {
        // Bad input leaves the step as it was; zero is accepted and fractions are cut, so 2.9 sets
        // 2.
        if (value.isNumber() && value.doubleValue() >= 0) setGridStep(uint64_t(value.doubleValue()));
    } else if (binding == "zoomFactor") {
        // Unlike the grid step, zero is refused here.
        if (value.isNumber() && value.doubleValue() > 0) setZoomFactor(float(value.doubleValue()));
    } else if (binding == "backgroundColor" || binding == "gridColor") {
        std::optional<KsRGBA> color = VXColorFromValue(value);
        // A value that is no colour reaches the setter as null instead of being ignored. The
        // pointer refers to the local above and ends with this block.
        const KsRGBA* c = color ? &*color : nullptr;
        binding == "gridColor" ? setGridColor(c) : setBackgroundColor(c);
    }
}

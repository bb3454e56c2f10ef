#pragma once
// The container a host places in a window to edit one graph: a scroll view whose document view is
// the graph view the graph asks for, with the display settings, zoom and centre forwarded to it, a
// linked node library whose double clicks add nodes, and the graph view's notifications posted
// again under the editor's names.

#include <optional>

#include "editor/GFGraphView.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/KsApp/KsScrollView.h"

class GFNodeManagerView;

// Object: the editor; no user info.
extern const char* const GFGraphEditorViewGraphDidChangeNotification;
extern const char* const GFGraphEditorViewContentDidChangeNotification;
extern const char* const GFGraphEditorViewSelectionDidChangeNotification;

class GFGraphEditorView : public KsView, public GFGraphEditing {
    KS_DECLARE_CLASS(GFGraphEditorView)
public:
    explicit GFGraphEditorView(DyRect frame = DyRect{});
    static Ref<GFGraphEditorView> make(DyRect frame) { return makeRef<GFGraphEditorView>(frame); }
    // Keyed coders only; others raise KsInvalidArchiveOperationException. The graph view is coded
    // under "graphView" with its own keys.
    static Ref<GFGraphEditorView> makeWithCoder(KsCoder& coder);
    void encodeWithCoder(KsCoder& coder) const;

    GFGraph* graph() const;
    // Swaps the graph view when the graph's view class differs from the current one (carrying grid
    // step, colours, tooltip delay and shadows over); raises KsGenericException for a class that is
    // not a graph view class. Posts the graph notification unless the graph was shown already.
    // The canvas calls it to open a macro or its parent graph.
    void setGraph(GFGraph* graph) override;
    GFGraphView* graphView() const;
    // The class of the view that shows `graph`: the graph's own choice (null: the plain graph view).
    virtual KsClass* _graphViewClassForGraph(const GFGraph* graph) const { return graph->graphViewClass(); }
    KsScrollView* scrollView() const { return scroll_.get(); }

    uint64_t gridStep() const { return graphView()->gridStep(); }
    void setGridStep(uint64_t step) { graphView()->setGridStep(step); }
    bool drawsShadows() const { return graphView()->drawsShadows(); }
    void setDrawsShadows(bool on) { graphView()->setDrawsShadows(on); }
    KsRGBA backgroundColor() const { return graphView()->backgroundColor(); }
    void setBackgroundColor(const KsRGBA* color) { graphView()->setBackgroundColor(color); }
    KsRGBA gridColor() const { return graphView()->gridColor(); }
    void setGridColor(const KsRGBA* color) { graphView()->setGridColor(color); }
    bool alignNodes() const { return graphView()->alignNodes(); }
    void setAlignNodes(bool on) { graphView()->setAlignNodes(on); }
    double tooltipDelay() const { return graphView()->tooltipDelay(); }
    void setTooltipDelay(double seconds) { graphView()->setTooltipDelay(seconds); }
    float zoomFactor() const { return graphView()->_zoomFactor(); }
    void setZoomFactor(float zoom) { graphView()->_setZoomFactor(zoom); }
    void zoomToFitSelection() { graphView()->_zoomToFitSelection(); }
    void zoomToFitAll() { graphView()->_zoomToFitAll(); }
    bool printWithInfo(const KsPrintInfo& info, bool showPanel) { return graphView()->_printWithInfo(info, showPanel); }

    DyPoint editorCenter() const { return graphView()->_centerPoint(); }
    // Posts the centre notification when the visible centre moved.
    void setEditorCenter(DyPoint point);
    DySize editorSize() const;
    // Sizes with a non-positive side change nothing.
    void setEditorSize(DySize size);

    GFNodeManagerView* nodeManager() const { return nodeManager_.get(); }
    void setNodeManager(GFNodeManagerView* manager);
    // Adds the node named under "GFNodeName" at the visible centre, selected alone; beeps when the
    // registry cannot make it or the graph refuses it.
    void __instantiateNode(const KsNotification& notification);
    // Shows the shared inspector following this editor.
    void showGraphEditorInspector();

    bool isOpaque() const override;
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void viewDidMoveToWindow() override;

protected:
    ~GFGraphEditorView() override;

private:
    void finishInitialization();
    void _setGraphView(GFGraphView* view);
    Ref<KsScrollView> scroll_;
    Ref<GFNodeManagerView> nodeManager_;
};

// Whether `graph` may take a node of `node`'s class: a graph in safe mode takes safe classes only.
bool GFGraphAcceptsNodeClass(const GFGraph* graph, const GFNode* node);
// Makes the node of a registry name for `graph` and adds it centred on `centre`, selected alone and
// made the view's first-responder node; null (the graph unchanged) when the registry cannot make
// it, the graph is in safe mode and the class is not safe, or the graph refuses it.
GFNode* GFAddNodeWithName(GFGraphView* view, const std::string& name, DyPoint centre);

#pragma once
// The node actor of patches in the patch view: a 24-unit title bar over port rows 12 units apart,
// rounded corners except for macros grouped in the editor, a body colour per execution mode, and
// a node image rendered once per look into an off-screen layer kept in the patch editor's shared
// drawing cache under a list of ten digests. Only the connection-state dots of the ports are drawn
// directly at every pass.
//
// Which actor draws a patch is looked up by class name in the actor registry below: a class gets
// the actor registered for it or for its nearest registered superclass, and every other patch the
// shared interaction actor. The runtime therefore never needs to know about the editor.

#include <map>
#include <memory>
#include <string>

#include "editor/GFGraphEditorInspector.h"
#include "editor/GFNodeActor.h"
#include "editor/VXInspector.h"
#include "editor/VXPublishedPorts.h"
#include "graph/VXMD5.h"
#include "platform/Dy/DyLayer.h"

class VXCache;
class VXPatch;

class VXPatchActor : public GFNodeActor, public GFInspectorPaneProvider {
    KS_DECLARE_CLASS(VXPatchActor)
public:
    static constexpr double kConsumerExtraWidth = 17;
    static constexpr size_t kNodeDigestCount = 10;

    // The flash colours of execution display: red for an execution, black for a failure.
    static Ref<DyColor> executionFlashColor();
    static Ref<DyColor> failureFlashColor();

    TxTextAttributes _titleTextAttributesForNode(const GFNode* node) const override;
    TxTextAttributes _portTextAttributesForNode(const GFNode* node) const override;
    virtual TxTextAttributes _patchTypeTextAttributesForNode(const GFNode* node) const;
    // By execution mode, alpha 0.73 or 0.8 when selected. A node without a valid mode is drawn in
    // the processor colour, and the first such node is logged.
    KsRGBA _colorForNode(const GFNode* node) const override;
    void _makeDyPathForNode(const GFNode* node, DyRect bounds, DyContext* context) const override;
    // A ring `border` wide around the outline: two contours of opposite direction.
    virtual void _makeSelectionPathForNode(const GFNode* node, float border, DyRect bounds, DyContext* context) const;
    // Square for macros that were grouped here (allowing subpatches, no ".className"), else rounded.
    static bool drawsSquare(const GFNode* node);

    DySize sizeForNode(const GFNode* node) const override;
    // The zero point for a port the node does not own.
    DyPoint pointForPort(const GFPort* port, const GFNode* node, DyRect bounds) const override;
    // Click rectangles 16 by 9: inputs reach 11 left of their point, outputs 11 right of it.
    GFPort* portForPoint(DyPoint point, const GFNode* node, DyRect bounds) const override;
    // Tooltip rectangles: 13 by 13 around the point, or with `outBounds` the 9 by 9 box widened
    // over the label.
    GFPort* _portForPoint(DyPoint point, const GFNode* node, DyRect bounds, DyRect* outBounds) const override;
    virtual bool dragsOnPortForNode(const GFNode*) const { return false; }
    // Quarter-step zoom of node images for the view: round(4 × zoom) / 4 times the window's scale.
    static double imageZoomForView(const GFGraphView* view);

    void drawNode(GFNode* node, DyRect bounds, GFGraphView* view) const override;
    // The shared digest buffer, overwritten by every call; `outCount` receives its length.
    virtual const VXMD5* nodeMD5List(GFNode* node, DyRect bounds, GFGraphView* view, double zoom,
                                     size_t* outCount) const;

    // Drawing steps of the node image; bounds are those of the node inside the image.
    virtual void _drawNode(GFNode* node, DyRect bounds, DyContext* context) const;
    virtual void _drawBackgroundGradientLayerForNode(GFNode* node, DyRect bounds, double reflectionHeight,
                                                     DyContext* context) const;
    virtual void _drawHighLightForNode(GFNode* node, DyRect bounds, DyContext* context) const;
    virtual void _drawSelectionForNode(GFNode* node, DyRect bounds, DyContext* context) const;
    virtual void _drawTitleForNode(GFNode* node, DyRect bounds, DyContext* context) const;
    // The horizontal room the badge took, 0 without one.
    virtual double _drawBadgeForNode(GFNode* node, DyRect bounds, DyContext* context) const;
    // The width of the consumer order number, 0 for other patches.
    virtual double _drawOrderForNode(GFNode* node, DyRect bounds, DyContext* context) const;
    virtual void _drawNameForPort(GFPort* port, GFNode* node, DyPoint point, DyRect bounds, DyContext* context) const;
    virtual void _drawPortsForNode(GFNode* node, DyRect bounds, GFGraphView* view, DyContext* context) const;
    // The connection-state dots, drawn straight into the view.
    virtual void _drawPortColorsForNode(GFNode* node, DyRect bounds, GFGraphView* view, DyContext* context) const;
    virtual void _drawOverlayForNode(GFNode* node, DyRect bounds, bool stroke, GFGraphView* view,
                                     DyContext* context) const;
    // A 6-unit disc of `color` with a dark inner edge, at `zoom` pixels per unit.
    Ref<DyLayer> _createPortRingWithColor(KsRGBA color, DyContext* context, double zoom) const;
    // One line with its baseline at `baseline`, a faint dark copy under the title text.
    void _drawTitle(const std::string& text, DyContext* context, DyPoint baseline, const TxTextAttributes& a) const;
    void _drawString(const std::string& text, DyContext* context, DyPoint baseline, const TxTextAttributes& a) const;

    // How many node images have been generated in this process (every cache miss).
    static uint64_t generatedNodeImageCount();

    // Helpers of the actor family: the node's ".badgeImage" when it has pixels, whether the node is
    // selected, and text attributes of one font, size and grey level.
    static const DyImage* badgeImageOf(const GFNode* node);
    static bool isNodeSelected(const GFNode* node);
    static TxTextAttributes textAttributes(const char* font, double size, double grey);

    // The connection a port's dot shows: the one into an input; for an output the first one out,
    // or, while other patches are selected and neither this one nor that connection's end is, the
    // first later one that ends at a selected patch.
    GFConnection* _portIsConnected(const GFPort* port, const GFGraphView* view) const override;

    // ---- interaction ----
    // Rendering-order badge (consumers) and title areas.
    static bool pointInConsumerOrderRect(DyPoint point, const GFNode* node, DyRect bounds);
    static bool pointInTitleRect(DyPoint point, const GFNode* node, DyRect bounds);
    // The default name or an empty title gives back the default (or customized) name; stored
    // with undo at "userInfo.name".
    void setTitle(const std::string& title, GFNode* node) const;
    // The badge's layer menu, title editing, trigger links, connection drags from outputs, and on
    // inputs re-routing, detaching and in-place value editing (Tab moves to the next input).
    bool trackMouse(KsEvent* event, GFNode* node, DyRect bounds, GFGraphView* view) const override;
    // The value editors from `port` on, one undo step per changed value; Tab and Shift-Tab move on.
    bool editValues(GFPort* port, GFNode* node, KsEvent* event, GFGraphView* view) const;
    // The base menu rearranged: edit and explode macro, the timebase, publishing, refactoring.
    Ref<KsMenu> menuForNode(GFNode* node, GFGraphView* view) override;
    // "_setLayer:", "_explodeSubgraph:", "_parent:", "_local:", "_external:", "_refactor:".
    bool performAction(const std::string& selector, KsObject* sender) override;
    // Puts a splitter on the port: its connections and publications, up through the parents, move
    // onto the splitter, which keeps the port's value, range, labels, keys, names and order. When
    // the splitter cannot be made or added nothing changes and the editor beeps. False then.
    static bool refactorPort(GFGraphView* view, VXPatch* graph, GFPort* port);

    // ---- tooltips ----
    // The patch text (VXPatchTooltipString); `tooltipBounds` gets the title bar whatever the point.
    std::optional<std::string> tooltipStringForPoint(DyPoint point, GFNode* node, DyRect bounds,
                                                     DyRect* tooltipBounds) override;
    // A value port's live tooltip view (kept until the tooltip is reset).
    KsView* setupTooltipViewForPort(GFPort* port) override;
    void resetTooltipViewForPort(GFPort* port) override;

    // ---- inspector panes ----
    // The inputs of `patch` in a scroll view (its document view the parameters view), or null
    // when none could be made. A null patch raises "Argument \"patch\" cannot be null".
    virtual KsView* parametersViewForPatch(VXPatch* patch);
    // A new settings panel for the patch (VXInspector::inspectorForPatch), or null.
    virtual Ref<VXInspector> inspectorForPatch(VXPatch* patch);
    // Input parameters, the settings panel and the published ports, each under its title.
    // Raises "There is already an active inspector" while panes are shown.
    GFInspectorPanes setupInspectorViewsForNode(GFNode* node) override;
    void resetInspectorViews() override;
    VXPatch* _currentPatch() const { return currentPatch_.get(); }
    VXInspector* _currentInspector() const { return currentInspector_.get(); }
    // The views of the panes, made from "VXPatchActorInspectorViews" on first use.
    struct InspectorViews {
        Ref<KsView> noSettingsView, noPublishingView, notApplicableView, noParametersView, publishingView;
        Ref<KsTableView> inputsTableView, outputsTableView;
    };
    InspectorViews& inspectorViews();
    VXPublishedPortsTables* publishedPortsTables();

protected:
    ~VXPatchActor() override;
    // The digests every node image key starts with: "node", (zoom, width, height), class name and
    // key in the graph, written to out[0..3].
    static void _identityDigests(const GFNode* node, DyRect bounds, double zoom, VXMD5* out);
    // The overlay colour's components, or "none".
    VXMD5 _overlayDigest(const GFNode* node) const;
    // (selected, badge present).
    static VXMD5 _marksDigest(const GFNode* node);
    // The node's port list index and direction (-1 input, 1 output, 0 not found).
    static int directionOfPort(const GFPort* port, const GFNode* node, size_t* index);

private:
    void _updatedParameters(KsView* parametersView);
    std::unique_ptr<InspectorViews> views_;
    Ref<VXPublishedPortsTables> tables_;
    Ref<VXPatch> currentPatch_;
    Ref<VXInspector> currentInspector_;
    Ref<KsView> currentParameters_;
    Ref<KsView> tooltipView_;
};

// An actor that keeps one settings panel per patch class (and identifier) and hands it out again
// while it is detached; a panel in use elsewhere gives a fresh one, uncached.
class VXSharedPatchActor : public VXPatchActor {
    KS_DECLARE_CLASS(VXSharedPatchActor)
public:
    Ref<VXInspector> inspectorForPatch(VXPatch* patch) override;

protected:
    ~VXSharedPatchActor() override;

private:
    std::map<std::string, Ref<VXInspector>> inspectorCache_;
};

// The actor registry: class name to the shared actor of that class.
using VXPatchActorGetter = GFNodeActor* (*)();
void VXRegisterPatchActor(const std::string& patchClassName, VXPatchActorGetter actor);
// The actor of the node's class or of its nearest registered superclass, else the interaction actor.
GFNodeActor* VXPatchActorForNode(const GFNode* node);

// The shared drawing cache of the patch editor: 64 MiB, no age limit.
VXCache* VXPatchEditorDrawingCache();

// Off-screen images of the patch view are laid out top-down like the flipped view: a layer of
// `size` × `scale` pixels whose context runs y downwards in units, and its drawing into `rect` of a
// flipped context.
Ref<DyLayer> VXMakeTopDownLayer(DyContext* context, DySize size, double scale);
void VXDrawTopDownLayer(DyContext* context, DyRect rect, DyLayer* layer);

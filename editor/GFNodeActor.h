#pragma once
// Node actors: what a graph view asks about a node (its size, where its ports are, which port lies
// under a point, how it is drawn, how it answers the keyboard). One shared instance per actor class
// serves every node and every view. The generic actor draws a translucent box with an orange title
// band, one row per port and round port marks.

#include <map>
#include <string>

#include "graph/GFConnection.h"
#include "graph/GFNode.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsResponder.h"
#include "platform/KsApp/KsWindow.h"
#include "platform/Tx/TxTextMeasurer.h"

class GFGraphView;

class GFNodeActor : public KsResponder {
    KS_DECLARE_CLASS(GFNodeActor)
public:
    // Layout of the generic node.
    static constexpr double kTitleHeight = 24;
    static constexpr double kFirstRowOffset = 31;
    static constexpr double kRowPitch = 12;
    static constexpr double kAnchorInset = 7;
    static constexpr double kTitleAllowance = 10;
    static constexpr double kLabelAllowance = 16;
    static constexpr double kBadgeAllowance = 5;
    static constexpr double kWidthAllowance = 6;
    static constexpr double kMinimumWidth = 102;
    static constexpr double kHeightAllowance = 28;
    static constexpr double kPortlessHeight = 50;

    // The one instance of T, made on first request and kept for the life of the process; each
    // actor class has its own.
    template <class T = GFNodeActor>
    static T* sharedActor() {
        return static_cast<T*>(
            sharedActorNamed(T::staticClass()->name(), [] { return Ref<GFNodeActor>(makeRef<T>()); }));
    }

    virtual TxTextAttributes _titleTextAttributesForNode(const GFNode* node) const;
    virtual TxTextAttributes _portTextAttributesForNode(const GFNode* node) const;
    virtual KsRGBA _colorForNode(const GFNode* node) const;
    // Adds the node's outline to the context's current path.
    virtual void _makeDyPathForNode(const GFNode* node, DyRect bounds, DyContext* context) const;
    // The node's ".overlayColor", or null.
    virtual DyColor* _overlayColorForNode(const GFNode* node, const GFGraphView* view) const;
    // The first connection of the port's graph that touches the port, or null.
    virtual GFConnection* _portIsConnected(const GFPort* port, const GFGraphView* view) const;

    virtual DySize sizeForNode(const GFNode* node) const;
    // With `outBounds`, the tested rectangle covers the port's mark and label and is written there.
    virtual GFPort* _portForPoint(DyPoint point, const GFNode* node, DyRect bounds, DyRect* outBounds) const;
    // The port a click at the point meets; the tooltip rectangles unless an actor has click rectangles.
    virtual GFPort* portForPoint(DyPoint point, const GFNode* node, DyRect bounds) const {
        return _portForPoint(point, node, bounds, nullptr);
    }
    // Raises an invalid-argument exception for a port the node does not own.
    virtual DyPoint pointForPort(const GFPort* port, const GFNode* node, DyRect bounds) const;
    // The width of the port's label with the port attributes (a published port's own name + 10).
    double labelWidthForPort(const GFPort* port, const GFNode* node) const;

    // Draws the node, from the view's node image when one holds for what the drawing reads (see
    // GFGraphView::cachesNodeImages), else afresh.
    virtual void drawNode(GFNode* node, DyRect bounds, GFGraphView* view) const;
    // The drawing itself, into `context`.
    void drawNodeContents(GFNode* node, DyRect bounds, GFGraphView* view, DyContext* context) const;
    virtual void drawSelectionRing(KsRGBA color, double width, GFNode* node, DyRect bounds, GFGraphView* view) const;

    // A press in the node: on a port a double click deletes the port's connections and a single
    // press drags a new connection from it (true either way); elsewhere false, so the view tracks.
    virtual bool trackMouse(KsEvent* event, GFNode* node, DyRect bounds, GFGraphView* view) const;

    // The node's context menu, aimed at this actor: "NodeMenu_EditSubgraph" for a graph the editor
    // can open, the published inputs and outputs (a checked entry per published port) unless the
    // node protects them, and the up- and downstream selection pairs, each with its deselecting
    // alternate under Option, where connections leave or reach the node.
    virtual Ref<KsMenu> menuForNode(GFNode* node, GFGraphView* view);
    // "_publish:", "_selectDownstream:", "_deselectDownstream:", "_selectUpstream:",
    // "_deselectUpstream:" and "_editSubgraph:", sent by the menu's items.
    bool performAction(const std::string& selector, KsObject* sender) override;
    // Publishes the item's port under a name asked for beside it (kept as it is for nodes with
    // ".protectedFromPortRename"), or unpublishes a published one.
    void _publish(KsObject* sender);
    // Selects or deselects the node and everything up- or downstream of it, once each.
    static void __setNodeSelection(bool select, GFNode* node, bool upstream, std::vector<GFNode*>& visited);

    // Tooltips. The node's text gives its attribute "name" and its class; the view for a point is
    // the port's own tooltip view when the port under it has one (the area becomes the port's),
    // else the node's text when the point lies in the area. An empty text shows nothing.
    virtual std::optional<std::string> tooltipStringForPoint(DyPoint point, GFNode* node, DyRect bounds,
                                                             DyRect* tooltipBounds);
    virtual KsView* setupTooltipViewForPoint(DyPoint point, GFNode* node, DyRect bounds, DyRect* tooltipBounds);
    void resetTooltipView();
    // A port's own tooltip: its text (none for plain ports), the view showing it, and the end of
    // it. Actors of richer ports answer more.
    virtual std::optional<std::string> tooltipStringForPort(const GFPort*) const { return std::nullopt; }
    virtual KsView* setupTooltipViewForPort(GFPort* port);
    virtual void resetTooltipViewForPort(GFPort*) {}
    GFPort* _tooltipPort() const { return tooltipPort_.get(); }

    virtual bool nodeAcceptsFirstResponder(GFNode*, GFGraphView*) const { return false; }
    virtual bool nodeBecomesFirstResponder(GFNode*, GFGraphView*) const { return false; }
    virtual bool nodeResignsFirstResponder(GFNode*, GFGraphView*) const { return true; }
    virtual bool handleKeyUp(KsEvent*, GFNode*, GFGraphView*) const { return false; }
    virtual bool handleKeyDown(KsEvent*, GFNode*, GFGraphView*) const { return false; }

protected:
    ~GFNodeActor() override;

private:
    Ref<GFPort> tooltipPort_;
    static GFNodeActor* sharedActorNamed(const std::string& name, Ref<GFNodeActor> (*make)());
};

// Edits a port's name in the shared string editor beside the port (right of an input's anchor,
// left of an output's); the edited text, or nothing when the editor declines. Raises
// KsInternalInconsistencyException for a port that is neither an input nor an output of its node.
std::optional<std::string> GFEditPortName(GFPort* port, const std::string& name, GFGraphView* view);
// A text of the editor's interface strings table, the key itself when the table lacks it.
std::string GFInterfaceText(const std::string& key);

// The published port a node's port has in the node's graph, or null.
GFPort* GFPublishedPortForPort(const GFPort* port);

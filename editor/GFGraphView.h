#pragma once
// The canvas of the generic graph editor: a flipped view that shows one graph, its nodes drawn by
// their node actors, the connections between their ports, the graph's notes, a background grid and
// the rubber band of a selection. The view keeps its state (scroll centre, zoom, notes, node
// positions, selection) in the user info of the graph and its nodes, so that it is saved with the
// graph. Zoom is the ratio of the frame to the bounds.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/GFNodeActor.h"
#include "graph/GFGraph.h"
#include "platform/Dy/DyLayer.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsPrintOperation.h"
#include "platform/KsApp/KsView.h"

extern const char* const GFGraphViewSelectionDidChangeNotification;
extern const char* const GFGraphViewContentDidChangeNotification;
extern const char* const GFGraphViewZoomDidChangeNotification;
// A command double click on a node; user info "clickedNode" holds the node.
extern const char* const GFGraphViewNodeDoubleClickedWithModifiersNotification;
// Queued for when the run loop is idle, coalesced, with the graph editor as object.
extern const char* const GFGraphEditorViewCenterDidChangeNotification;
// The key under which a selection state keeps the point it was copied from.
extern const char* const GFGraphViewPositionKey;  // "GFGraphView-Position"

// What the canvas asks of the editor that holds it: to show another graph.
class GFGraphEditing {
public:
    virtual void setGraph(GFGraph* graph) = 0;

protected:
    ~GFGraphEditing() = default;
};

class GFGraphView : public KsView, public KsPrintable, public KsDraggingDestination {
    KS_DECLARE_CLASS(GFGraphView)
public:
    static constexpr double kMinimumZoom = 0.15;
    static constexpr double kMaximumZoom = 2.75;
    static constexpr double kFitMargin = 130;
    static constexpr double kAlignmentStep = 12;
    static constexpr double kMinimumNoteSide = 50;
    // Caps on selection states read from outside: bytes of an archive and nesting of its values.
    static constexpr size_t kMaxSelectionArchiveBytes = 16 * 1024 * 1024;
    static constexpr int kMaxSelectionStateDepth = 64;

    explicit GFGraphView(DyRect frame = DyRect{});
    static Ref<GFGraphView> make(DyRect frame) { return makeRef<GFGraphView>(frame); }
    // Keyed coders only; others raise KsInvalidArchiveOperationException.
    static Ref<GFGraphView> makeWithCoder(KsCoder& coder);
    void encodeWithCoder(KsCoder& coder) const;

    // Display settings.
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on);
    bool drawsShadows() const { return drawsShadows_; }
    void setDrawsShadows(bool on);
    uint64_t gridStep() const { return gridStep_; }
    void setGridStep(uint64_t step);
    KsRGBA backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const KsRGBA* color);
    KsRGBA gridColor() const { return gridColor_; }
    void setGridColor(const KsRGBA* color);
    bool alignNodes() const { return alignment_.has_value(); }
    void setAlignNodes(bool on);
    double tooltipDelay() const { return tooltipDelay_; }
    void setTooltipDelay(double seconds);
    bool isOpaque() const override { return backgroundColor_.a >= 1.0; }
    bool isFlipped() const override { return true; }
    bool acceptsFirstMouse(KsEvent*) override { return true; }
    bool acceptsFirstResponder() const override { return true; }
    // Becoming first responder always succeeds; resigning fails while the first-responder node
    // refuses to let the keyboard go. Either redraws when a node is selected (the ring's colour
    // follows the focus).
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // The view takes its window's undo manager, and drops it when it leaves every window.
    void viewWillMoveToWindow(KsWindow* window) override;
    void viewDidMoveToWindow() override;

    // The graph shown, and the actors of its nodes.
    GFGraph* graph() const { return graph_.get(); }
    virtual void setGraph(GFGraph* graph);
    // Raises KsGenericException for a node whose answer is not a node actor; nodes that name none
    // get the generic actor.
    GFNodeActor* nodeActorForNode(GFNode* node);
    // The actor of a node that names none; the generic actor here.
    virtual GFNodeActor* _defaultNodeActorForNode(GFNode* node);
    size_t cachedActorCount() const { return actorCache_.size(); }
    // Node images: the generic actor keeps each node's drawing here, in device pixels, under a key
    // of everything the drawing reads, and composites it while the key holds. On by default; off,
    // every pass draws every node afresh (the pixels are the same).
    struct NodeImage {
        std::string key;
        Ref<DyLayer> layer;
        size_t bytes = 0;
    };
    // The same flag keeps the connections of the graph that are not too large as images too (see
    // _drawConnection).
    bool cachesNodeImages() const { return cachesNodeImages_; }
    void setCachesNodeImages(bool flag);
    NodeImage* _nodeImageForNode(const GFNode* node) { return cachesNodeImages_ ? &nodeImages_[node] : nullptr; }
    // Counts what an image holds; past 64 MiB in all, every image (of nodes and connections) is
    // dropped.
    void _noteNodeImageBytes(size_t before, size_t after);
    size_t cachedNodeImageCount() const { return nodeImages_.size(); }
    size_t cachedConnectionImageCount() const { return connectionImages_.size(); }
    void noteContentChanged();
    KsUndoManager* undoManager() const { return undoManager_.get(); }
    void _setUndoManager(KsUndoManager* manager);

    // Forwarding to the node's actor.
    DySize _sizeForNode(GFNode* node) { return nodeActorForNode(node)->sizeForNode(node); }
    DyPoint _pointForPort(GFPort* port, GFNode* node, DyRect bounds) {
        return nodeActorForNode(node)->pointForPort(port, node, bounds);
    }
    GFPort* _portForPoint(DyPoint point, GFNode* node, DyRect bounds) {
        return nodeActorForNode(node)->portForPoint(point, node, bounds);
    }
    void _drawNode(GFNode* node, DyRect bounds) { nodeActorForNode(node)->drawNode(node, bounds, this); }
    void _drawSelectionRing(KsRGBA color, double width, GFNode* node, DyRect bounds) {
        nodeActorForNode(node)->drawSelectionRing(color, width, node, bounds, this);
    }
    bool _nodeAcceptsFirstResponder(GFNode* node) {
        return nodeActorForNode(node)->nodeAcceptsFirstResponder(node, this);
    }
    bool _nodeBecomesFirstResponder(GFNode* node) {
        return nodeActorForNode(node)->nodeBecomesFirstResponder(node, this);
    }
    bool _nodeResignsFirstResponder(GFNode* node) {
        return nodeActorForNode(node)->nodeResignsFirstResponder(node, this);
    }

    // Geometry, in view units.
    DyRect boundsForNode(GFNode* node);
    DyRect boundsForConnection(GFConnection* connection);
    virtual DyRect boundsForConnection(GFConnection* connection, DyPoint from, DyPoint to);
    DyRect maxBounds();
    // How far past its bounds a node's drawing reaches (its shadow and antialiased outline): what
    // redraws a node damages, and culls, that much around it.
    static constexpr double kNodeDrawingReach = 12;
    virtual void setNeedsDisplayForNode(GFNode* node);

    // Drawing.
    void drawRect(DyRect dirty) override;
    void drawBackground(DyRect dirty);
    void drawSelectionArea(DyRect rect);
    void drawConnection(GFConnection* connection, DyPoint from, DyPoint to);
    // Strokes the connection, or for one of the graph composites its image in device pixels (made
    // once for its ends, colour and transform) under an axis-aligned transform of a bitmap.
    virtual void _drawConnection(GFConnection* connection, GFPort* port, DyPoint from, DyPoint to);
    // The curve a connection is drawn along, from its destination end `to` to its source end `from`.
    static Ref<DyPath> _connectionPath(DyPoint from, DyPoint to);
    DyRect titlebarBoundsForNote(const std::string* text, DyRect frame) const;
    DyRect resizeBoundsForNote(const std::string* text, DyRect frame) const;
    void drawNote(const std::string* text, DyRect frame, KsRGBA color);
    // Draws the connections, then the nodes, that reach into `rect`. Connections whose end nodes are
    // not listed are skipped.
    void _drawGraph(DyRect rect, const KsRGBA* ringColor, double ringWidth, const std::vector<GFNode*>& nodes,
                    const std::vector<GFConnection*>& connections);
    virtual KsRGBA _colorForConnection(const GFConnection* connection) const;
    // While a drawing pass draws nodes: the connections of the attached graph touching a port of
    // one of its nodes, in the graph's order, from a table made once per pass (`known` false
    // outside a pass), and whether any node of the graph is selected.
    std::span<GFConnection* const> _connectionsTouchingPort(const GFPort* port, bool* known) const;
    GFConnection* _connectionTouchingPort(const GFPort* port, bool* known) const {
        std::span<GFConnection* const> all = _connectionsTouchingPort(port, known);
        return all.empty() ? nullptr : all.front();
    }
    bool _passHasSelectedNode() const;
    static const TxTextAttributes& _noteAttributes();
    // The rubber band and the connection being dragged.
    void setSelectionBounds(DyRect rect) { selectionBounds_ = rect; }
    void setDraggedConnection(GFPort* port, DyPoint start, DyPoint end, GFConnection* preview);

    // The visible area, the zoom and the scrollable area.
    DyRect _visibleRect() const;
    DyPoint _centerPoint() const;
    void _setCenterPoint(DyPoint point);
    virtual DyPoint _pastePoint() const { return _centerPoint(); }
    // Frame width / bounds width; 1 while the bounds have no width.
    float _zoomFactor() const;
    void _setZoomFactor(float zoom) { _setZoomFactor(zoom, _centerPoint()); }
    void _setZoomFactor(float zoom, DyPoint centre);
    void _zoomWithSpeedFactor(float speed);
    void _zoomToFitRect(DyRect rect);
    void _zoomToFitSelection();
    void _zoomToFitAll() { _zoomToFitRect(maxBounds()); }
    void _cacheZoomState();
    void _restoreZoomState();
    void _adjustFrame();
    void _validateNodePosition(GFNode* node);
    void _validateNodePositions();
    // Writes the visible centre and the zoom into the graph's user info.
    DyRect adjustScroll(DyRect proposed);
    // A new bounds origin or size moves every node back inside the bounds.
    void setBounds(DyRect bounds) override;
    bool autoscroll(KsEvent* event) override;

    // Printing: the whole content on one page.
    void print();
    bool _printWithInfo(const KsPrintInfo& info, bool showPanel, KsPrintOperation** lastOperation = nullptr);
    bool knowsPageRange(size_t* first, size_t* count) const override;
    DyRect rectForPage(size_t) const override { return bounds(); }

    // Per-node operations, applied from the last node to the first.
    using NodeAction = void (GFGraphView::*)(GFNode* node, void* context);
    size_t _performActionOnNodes(NodeAction action, void* context, bool selectedOnly);
    size_t _performActionOnSelectedNodes(NodeAction action, void* context) {
        return _performActionOnNodes(action, context, true);
    }
    size_t _performActionOnAllNodes(NodeAction action, void* context) {
        return _performActionOnNodes(action, context, false);
    }
    void __select(GFNode* node, void*);
    void __deselect(GFNode* node, void*);
    void __addToSelection(GFNode* node, void* rect);
    void __removeFromSelection(GFNode* node, void* rect);
    void __unionRect(GFNode* node, void* rect);
    void __saveSelection(GFNode* node, void*);
    void __restoreSelection(GFNode* node, void*);
    void __savePosition(GFNode* node, void*);
    void __restorePosition(GFNode* node, void* offset);
    void __move(GFNode* node, void* offset);
    void __undoableMove(GFNode* node, void* offset);
    void __validatePosition(GFNode* node, void*) { _validateNodePosition(node); }

    // Selection.
    bool _deselectAll();
    virtual DyRect _boundsForSelection();
    // A picture of the selected nodes and the connections between them, 75 % opaque.
    Ref<DyImage> _imageForSelection();
    GFNode* _nodeAtPosition(DyPoint point, DyRect* outBounds);
    GFNode* _firstResponderNode() const { return firstResponder_; }
    bool _setFirstResponderNode(GFNode* node);
    bool __selectionFilter(KsObject* item) const;
    virtual void _writeSelectionToState(KsDictionary* state, DyPoint from);
    virtual bool _readSelectionFromState(const KsDictionary* state, DyPoint to);
    // The selection state as a keyed archive holding it under "state", and back. Reading decodes
    // plain property-list values only, within the size and depth caps; anything else raises
    // KsGenericException "Cannot restore items from pasteboard" with the graph unchanged.
    KsBytes _archivedSelectionFromPoint(DyPoint from);
    bool _readSelectionFromArchive(std::span<const uint8_t> data, DyPoint to);
    // The archive as the single type "GFNodes" of a pasteboard (owned by the view), and back; a
    // partial read tells the user through the alert function.
    void _writeSelectionToPasteboard(KsPasteboard* pasteboard, DyPoint from);
    void _readSelectionFromPasteboard(KsPasteboard* pasteboard, DyPoint to);

    // Events. Each tracking loop reads only its own kinds of events until it ends and then drops
    // the stray mouse, flag and enter-exit events still queued, so nothing else runs meanwhile.
    void mouseDown(KsEvent* event) override;
    void keyDown(KsEvent* event) override;
    void keyUp(KsEvent* event) override;
    // With a graph editor set, Option and a vertical wheel delta zoom; otherwise the wheel scrolls.
    void scrollWheel(KsEvent* event) override;
    // Pinches zoom with the magnification times kMagnifySpeed as speed.
    void magnifyWithEvent(KsEvent* event) override;
    static constexpr double kMagnifySpeed = 75;
    // True when the event was consumed.
    virtual bool trackMouse(KsEvent* event);
    virtual bool handleKeyDown(KsEvent* event);
    virtual bool handleKeyUp(KsEvent* event);
    // Drags a new connection from `port`, whose anchor is `start`; true when one was made.
    virtual bool trackConnection(KsEvent* event, GFPort* port, DyPoint start);
    bool _isSpaceDown() const { return spaceDown_; }
    GFPort* _connectionPort() const { return connectionPort_; }
    GFConnection* _previewConnection() const { return connection_.get(); }
    DyRect _selectionBounds() const { return selectionBounds_; }

    // Clipboard commands. Copy and duplicate take the selection from the visible centre, paste and
    // duplicate put it at the paste point; cut deletes the unprotected selected nodes after copying.
    // Duplication leaves the general pasteboard alone. Paste takes "GFNodes", else an archived
    // node (a beep when it cannot be added), else PDF or TIFF data as a new image loader, and then
    // adjusts the frame; select all posts the selection change only for a graph with nodes.
    void copySelection();
    void cutSelection();
    void pasteSelection();
    void duplicateSelection();
    void selectAllNodes();
    // A node from a "GFNode_Archived" archive: plain values and node classes only, within the size
    // cap, and only a class the node registries know. Null otherwise.
    Ref<GFNode> _nodeFromArchive(std::span<const uint8_t> data);
    // Drop target for "GFNodes", "GFNode_Archived" and "GFNodeName". Dragged nodes are taken only
    // while their picture, grown by 10, lies inside the bounds. A drop puts the nodes at the drop
    // point, or adds the one node centred there and makes the view first responder.
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    uint64_t draggingUpdated(KsDraggingInfo* info) override;
    bool performDragOperation(KsDraggingInfo* info) override;
    // Drags the selection out (an option press on a selected node): its picture from the
    // selection's bottom-left corner, the selection as "GFNodes" on the drag pasteboard taken from
    // the press point in whole units. True when a destination took it.
    bool _dragSelectionOut(KsEvent* event, DyPoint from);
    // One step of the graph's undo manager with the graph's notifications held until it is done,
    // then the selection change.
    void undoOrRedo(bool redo);
    // "copy:", "cut:", "paste:", "duplicate:", "undo:", "redo:" and "selectAll:"; false for any other selector.
    bool _performClipboardAction(const std::string& selector);
    // Whether a menu item's command can run now: commands on the selection need one, select all
    // needs a node, paste needs nodes or a picture on the general pasteboard, undo and redo ask
    // the graph's undo manager; anything else is enabled.
    bool validateMenuItem(const KsMenuItem* item);

    // Editing actions, by selector: "delete:", "_editParentGraph:", "_createSubgraphFromSelection:",
    // "_addNote:", "_editNote:", "_setNoteColor:" and "_deleteNote:" (the note actions read the note index from the
    // sending menu item's tag, and the colour from its represented object). Each change is one undo step.
    bool performAction(const std::string& selector, KsObject* sender) override;
    // Deletes the selected nodes not marked ".protectedFromDelete"; beeps when none is selected.
    void deleteSelection();
    void __delete(GFNode* node, void*);
    // Appends the default note under the mouse.
    void _addNote();
    void _addNoteAtPoint(DyPoint point);
    // Edits the note's text in place, below its title; a changed text is one undoable change.
    void _editNoteAtIndex(size_t index);
    void _setNoteColor(size_t index, KsRGBA color);
    void _deleteNote(size_t index);
    // The note's context menu: edit, a colour submenu, a separator and delete, each tagged with
    // the note's index and aimed at this view.
    Ref<KsMenu> _menuForNote(size_t index);

    // Adds the node centred on the point (whole units, written before the graph is asked); the
    // added node becomes the only selected node and the first-responder node. False when the
    // graph refuses it.
    bool _addNode(GFNode* node, DyPoint point);
    // Opens a graph node in the graph editor; false for other nodes, for graphs that stand for a
    // node class (".className") and without an editor.
    virtual bool _editNode(GFNode* node);
    // Opens the parent graph in the graph editor; beeps at the top.
    void _editParentGraph();
    // Moves the selected nodes that are not protected into a new graph node of the macro class,
    // centred on their bounds: connections among them stay inside, connections to the rest go
    // through published ports of the new node, and values the moved nodes published stay
    // published under their names. With nothing to move an empty node goes under the mouse (with
    // a sender) or at the visible centre. One undo step; null with nothing changed when the graph
    // refuses the node or the selection cannot be saved or restored.
    virtual GFNode* _createSubgraphFromSelection(KsObject* sender);
    GFNode* _createSubgraphFromSelection(KsObject* sender, KsClass* macroType);
    // Steps a derived view adds to subgraph creation. `_beginSubgraphCreation` runs once the graph
    // is known to accept the new node and before the selection is read: it may change the graph
    // and the selection (inside the same undo step, and kept when a later step fails) and may
    // throw. `_endSubgraphCreation` follows it on every exit, also when it throws, with the new
    // node or null.
    virtual void _beginSubgraphCreation() {}
    virtual void _endSubgraphCreation(GFNode* /*subgraph*/) {}

    // Context menus: over a node its actor's menu (a node not selected becomes the only selected
    // one first, without a notice), over a note the note's menu, elsewhere the canvas menu. The
    // menu shown is kept until the next one is asked for.
    KsObject* menuForEvent(KsEvent* event) override;
    Ref<KsMenu> _contextMenuAtPoint(DyPoint point);
    Ref<KsMenu> _menuForNode(GFNode* node);
    // Create or add a subgraph, edit the parent (inside another graph), add a note, zoom to fit
    // everything and the selection; null without a graph editor. Derived views retitle and add.
    virtual Ref<KsMenu> menuForGraph();
    // A right press pops the context menu up.
    void rightMouseDown(KsEvent* event) override;
    void otherMouseDown(KsEvent* event) override;
    // Up opens the parent graph, down the one selected node.
    void swipeWithEvent(KsEvent* event) override;
    // Command-up arrow opens the parent graph, command-down arrow the one selected node (a beep
    // without exactly one).
    bool performKeyEquivalent(KsEvent* event) override;

    // Tooltips. With a positive delay the machinery runs while the view is its key window's first
    // responder: mouse movements over the visible area re-arm the timer, and when the mouse has
    // rested for the delay the element under it may supply a view for the shared tooltip panel,
    // shown at the centre of the area it belongs to. Leaving the visible area, presses, keys, the
    // wheel, menus, another graph and layout changes hide it.
    void _startTooltips();
    void _stopTooltips();
    void _showTooltip();
    void _hideTooltip();
    void _updateTooltipsForMouseLocation(DyPoint point);
    void mouseMoved(KsEvent* event) override;
    // The tooltip view for a point: the node's actor's (the area starting as the node's bounds),
    // else a view showing this view's own text for the point.
    KsView* setupTooltipViewForPoint(DyPoint point, DyRect* tooltipBounds);
    virtual std::optional<std::string> tooltipStringForPoint(DyPoint, DyRect*) { return std::nullopt; }
    void resetTooltipView();
    bool _tooltipPending() const { return tooltipPending_; }
    DyRect _tooltipBounds() const { return tooltipBounds_; }
    bool _hasTooltipTimer() const { return tooltipTimer_ != nullptr; }

    // The editor container (not retained), or null. One that answers GFGraphEditing opens graphs.
    void _setGraphEditor(KsObject* editor) { graphEditor_ = editor; }
    KsObject* _graphEditor() const { return graphEditor_; }

protected:
    ~GFGraphView() override;
    virtual void _finishInitialization();

private:
    void stateDidChange(const KsNotification& n);
    void layoutDidChange(const KsNotification& n);
    void keyWindowDidChange(const KsNotification& n);
    bool anySelected() const;
    void hideShownTooltip();
    GFNode* soleSelectedNode() const;
    void setBoundsAndFrame(DyRect bounds, float zoom);
    void scrollClipTo(DyPoint origin, bool truncate);
    void postSelectionChange();
    bool trackHandScroll(KsEvent* event);
    bool trackNodeMove(KsEvent* event, DyPoint from);
    bool trackRubberBand(KsEvent* event, DyPoint from);
    bool trackNote(KsEvent* event, DyPoint from);
    void setNoteBoundsLive(size_t index, DyRect frame);
    void commitMove(DySize offset);
    bool nudgeSelection(uint16_t key, bool shift);
    DyPoint eventPoint(const KsEvent* event) const;

    Ref<GFGraph> graph_;
    GFNode* firstResponder_ = nullptr;
    bool drawsBackground_ = true;
    bool drawsShadows_ = true;
    uint64_t gridStep_ = 50;
    KsRGBA backgroundColor_{1, 1, 1, 1};
    KsRGBA gridColor_{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};
    double tooltipDelay_ = 0;
    DyRect selectionBounds_{};
    bool spaceDown_ = false;
    GFPort* connectionPort_ = nullptr;
    DyPoint connectionStart_{}, connectionEnd_{};
    Ref<GFConnection> connection_;
    std::optional<std::map<std::string, double>> alignment_;
    std::vector<std::pair<GFNode*, GFNodeActor*>> actorCache_;
    std::unordered_map<const GFNode*, GFNodeActor*> actorIndex_;  // the same, found by node
    KsObject* graphEditor_ = nullptr;
    Ref<KsMenu> contextMenu_;
    Ref<KsTimer> tooltipTimer_;
    bool tooltipPending_ = false;
    DyRect tooltipBounds_{};
    Ref<GFNode> tooltipNode_;
    Ref<KsUndoManager> undoManager_;
    bool disableValidation_ = false;
    // The pass table: ports in ascending order, each with the connections touching it.
    std::vector<const GFPort*> passPorts_;
    std::vector<GFConnection*> passConnections_;
    bool passActive_ = false;
    mutable std::optional<bool> passSelected_;
    bool cachesNodeImages_ = true;
    std::unordered_map<const GFNode*, NodeImage> nodeImages_;
    struct ConnectionImage {
        DyAffineTransform local{};  // the context's transform moved to the image's corner
        DyPoint from{}, to{};
        KsRGBA color{};
        Ref<DyLayer> layer;
        size_t bytes = 0;
    };
    std::unordered_map<const GFConnection*, ConnectionImage> connectionImages_;
    bool _drawConnectionImage(DyContext* c, GFConnection* connection, DyPoint from, DyPoint to, KsRGBA color);
    void _dropImages();
    size_t nodeImageBytes_ = 0;
    DyPoint cachedCenter_{};
    float cachedZoomFactor_ = 0;
};

// The private pasteboard of duplication.
extern const char* const GFInternalPasteboardName;  // "GFInternalPboard"

// While it lives, and when `graph` is a patch in safe mode, only classes marked safe are made, as
// composition loading does: outside data read into such a graph never instantiates another class.
class GFSafeModeLoading {
public:
    explicit GFSafeModeLoading(const GFGraph* graph);
    ~GFSafeModeLoading();
    GFSafeModeLoading(const GFSafeModeLoading&) = delete;
    GFSafeModeLoading& operator=(const GFSafeModeLoading&) = delete;

private:
    bool raised_ = false;
};

// How the canvas tells the user that a paste failed: a modal alert with a title, a message and one
// button. Without a host function the alert goes to the log.
using GFAlertFunction = void (*)(const std::string& title, const std::string& message, const std::string& button);
void GFSetAlertFunction(GFAlertFunction alert);

// Notes of a graph: a record (or null to remove) at an index at most the count; each change is
// undoable on the graph's undo manager and reported with the graph's state notification.
void GFGraphSetNote(GFGraph* graph, const KsDictionary* note, size_t index);
// A note record: "string", "bounds" (a rectangle value) and "color" (red, green, blue, alpha).
KsDictionary GFMakeNote(const std::string& text, DyRect bounds, KsRGBA color);

// Points and rectangles in user info: boxed geometry, or its text form; null for anything else
// and for non-finite values.
std::optional<DyPoint> GFPointFromValue(const KsValue* value);
std::optional<DyRect> GFRectFromValue(const KsValue* value);
KsValue GFValueWithPoint(DyPoint point);
KsValue GFValueWithRect(DyRect rect);

#pragma once
// The graph view of compositions: its graph is a macro patch and its nodes are patches. On top of
// the generic canvas it classifies every connection by the kinds of its two ports (colours, with
// the connections away from the selection dimmed) and draws connections from cached images; it
// turns dropped files into patches through the classes that claim them, groups the selection into
// a macro (inserting splitters so that one outside output feeding several grouped patches becomes
// one published input), explodes macros back into their parent, removes patches whose results
// nobody uses, cascades repeated pastes, and flashes patches as they execute while a composition
// plays.

#include <optional>
#include <string>
#include <vector>

#include "editor/GFEditScopes.h"
#include "editor/GFGraphView.h"
#include "platform/KsApp/KsImageView.h"
#include "runtime/VXPatch.h"

// The placeholder that keeps a graph time-dependent while a macro is made from its contents.
class VXFakePatch : public VXPatch {
    VX_PATCH_CLASS(VXFakePatch, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeTimebase);
        c.allowsSubpatches(false);
    }
};

// Patch classes that take a trigger patch implement this; the view's trigger link serves them.
class VXTriggerPatchTarget {
public:
    virtual ~VXTriggerPatchTarget() = default;
    virtual void setTriggerPatch(VXPatch* patch) = 0;
};

class VXPatchView : public GFGraphView {
    KS_DECLARE_CLASS(VXPatchView)
public:
    static constexpr double kCascadeStep = 24;

    explicit VXPatchView(DyRect frame = DyRect{});
    static Ref<VXPatchView> make(DyRect frame) { return makeRef<VXPatchView>(frame); }

    void setPatch(VXPatch* patch) { setGraph(patch); }
    VXPatch* patch() const { return ksCast<VXPatch>(graph()); }
    void setGraph(GFGraph* graph) override;

    // Connection types: 0 none, 1 dimmed (away from the selection), 2 interaction, 3 no conversion,
    // 4 low-cost conversion, 5 high-cost conversion.
    int32_t connectionTypeForConnection(const GFConnection* connection) const;
    static KsRGBA colorForConnectionType(int32_t type);
    KsRGBA _colorForConnection(const GFConnection* connection) const override;

    void drawRect(DyRect dirty) override;
    void _drawConnection(GFConnection* connection, GFPort* port, DyPoint from, DyPoint to) override;
    // Also the node's connections while a selection exists (their dimming follows it).
    void setNeedsDisplayForNode(GFNode* node) override;
    DyRect _boundsForSelection() override;
    GFNodeActor* _defaultNodeActorForNode(GFNode* node) override;

    bool _hasSelectedPatches() const { return hasSelectedPatches_; }
    void _selectionUpdated();

    // Clipboard: copy, cut and duplicate restart the cascade; each paste moves it 24 further.
    bool performAction(const std::string& selector, KsObject* sender) override;
    DyPoint _pastePoint() const override;
    double _cascadeDistance() const { return cascadeDistance_; }
    // Notes whether a selected node has a published output; a selection with one is refused
    // inside a consumer macro.
    void _writeSelectionToState(KsDictionary* state, DyPoint from) override;
    bool _readSelectionFromState(const KsDictionary* state, DyPoint to) override;

    // Macros.
    // The graph view's subgraph creation with a macro patch. Around it: notifications of the graph
    // are held, a time-dependent graph keeps the ".fake" placeholder meanwhile, a selected consumer
    // leaves out the selected patches that feed the rest, one outside output feeding several
    // selected patches goes through a new selected splitter (one published input), and the macro
    // takes the smallest rendering order of the consumers it holds.
    VXPatch* _createSubgraphFromSelection(KsObject* sender = nullptr) override;
    void _beginSubgraphCreation() override;
    void _endSubgraphCreation(GFNode* subgraph) override;
    void _insertSplittersForSelection();
    void _explodeSubgraphFromSelection();
    void __explode(GFNode* node, void* context);
    void __computeOrder(GFNode* node, void* order);
    void _removeUnusedPatches(bool recursively);
    static void __removeUnusedPatchesFromGraph(VXPatch* graph, bool recursively);
    // An empty macro at the point; null when the graph refuses it.
    VXPatch* _addSubgraphAtPoint(DyPoint point);
    // Adds the node with its top-left corner at the point; false when the graph refuses it.
    bool _addNodeAtPosition(GFNode* node, DyPoint position);

    // File drops.
    using FileClaimTest = bool (*)(const std::string& path);
    using FileInstantiator = Ref<VXPatch> (*)(const std::string& path);
    struct FileClaimer {
        KsClass* patchClass;
        FileClaimTest canInstantiate;
        FileInstantiator instantiate;
    };
    // The file-claiming classes, in the order they are asked: compositions, then the classes that
    // registered (images, kernel sources, scene files).
    static const std::vector<FileClaimer>& fileClaimers();
    static const FileClaimer* claimerForPath(const std::string& path);
    static KsClass* classForPath(const std::string& path);
    bool acceptDroppedFile(const std::string& path) const;
    bool performDroppedFile(const std::string& path, DyPoint position);
    // KsDragOperationCopy when a file name is accepted; drags without files are the graph view's.
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    // The drop point is the dragging location in the window; files go 30 right and 20 down apart.
    bool performDragOperation(KsDraggingInfo* info) override;
    bool performDropOfFiles(const std::vector<std::string>& paths, DyPoint at);

    // The canvas menu: the graph view's, its macro items retitled (create or add macro, tag 1000;
    // edit parent, 1001) and remove unused patches second; without an editor just those three.
    Ref<KsMenu> menuForGraph() override;

    // Trigger link: only nodes implementing VXTriggerPatchTarget take one.
    bool trackTriggerPatch(KsEvent* event, GFNode* node);
    void drawTriggerPatchLink();
    void _setTriggerPatchLink(DyPoint start, DyPoint end, VXPatch* candidate);

    // Execution display: while on, patches directly in the shown graph flash red when they execute
    // and black when they fail, and are drawn normally again 0.25 s later. The root patch's
    // rendering flag 0x20000 is set while on (and cleared, other flags kept, when switched off).
    static constexpr uint32_t kVisualDebuggingRenderingFlag = 0x20000;
    static constexpr double kFlashDuration = 0.25;
    bool visualizePatchExecution() const { return visualDebugging_; }
    void setVisualizePatchExecution(bool on);
    void __patchStarted(const KsNotification& n);
    void __patchActivated(const KsNotification& n);
    void __patchExecuted(const KsNotification& n);
    void __redrawBounds(DyRect bounds);

protected:
    ~VXPatchView() override;

private:
    void observeExecutions(bool on);
    void flashPatch(VXPatch* patch, bool failed);
    void redrawNow(DyRect rect);
    // What a subgraph creation holds until it ends.
    struct SubgraphCreation {
        explicit SubgraphCreation(VXPatch* g) : graph(g), paused(g) {}
        Ref<VXPatch> graph;
        GFPausedNotifications paused;
        std::optional<std::string> fakeKey;
        int64_t order = -1;
    };
    std::optional<SubgraphCreation> subgraphCreation_;
    bool hasSelectedPatches_ = false;
    DyPoint triggerStart_{}, triggerEnd_{};
    VXPatch* triggerCandidate_ = nullptr;
    double cascadeDistance_ = 0;
    bool visualDebugging_ = false;
};

// The root patch above a patch (the patch itself without a parent).
VXPatch* VXFindRootPatch(VXPatch* patch);

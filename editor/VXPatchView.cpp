/*
 * Draws and edits a patch graph on top of the general graph view: connections coloured by port
 * kind and selection, macros made from a selection and exploded again, file drops, a trigger link
 * and flashes on execution. Selection is a mark in each node's user info; hasSelectedPatches_
 * caches whether one exists and decides whether unrelated connections are dimmed. Macro creation
 * is a bracket: _beginSubgraphCreation prepares the graph and fills subgraphCreation_, and
 * _endSubgraphCreation consumes and clears it. Dropped files are matched against an ordered table
 * that supplies both the class and the way to make the patch. Execution notifications may arrive
 * on a rendering thread, so their drawing work is handed to the main run loop.
 */
#include "editor/VXPatchView.h"

#include <cmath>
#include <map>
#include <set>

#include "editor/VXPatchActor.h"
#include "editor/VXPatchActorKinds.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXDebugSwitches.h"
#include "graph/VXLocalization.h"
#include "image/VXCache.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/services/VXFileListPatches.h"
#include "patches/values/flow/VXSplitter.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/runloop/KsTimer.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"

// The temporary node that _beginSubgraphCreation adds to a graph whose timebase is above 0 and
// _endSubgraphCreation removes again.
VX_REGISTER_PATCH_CLASS(VXFakePatch)
KS_DEFINE_CLASS(VXPatchView, GFGraphView, ksFactory<VXPatchView>())

namespace {
// A null node counts as unselected, so callers can pass the node of a missing port without a test
// of their own.
bool isSelected(const GFNode* node) { return node && VXPatchActor::isNodeSelected(node); }

// The mark is the key itself, stored with an empty value; deselecting means removing the key, as
// _beginSubgraphCreation does.
void select(GFNode* node) { node->userInfo().set(".selected", KsValue()); }

// The class by which ports are compared: the base class if one is set, otherwise the port's own. A
// port that is not a VXPort gives its own class, and null gives null.
KsClass* familyOf(const GFPort* port) {
    auto* p = ksCast<VXPort>(const_cast<GFPort*>(port));
    if (!p) return port ? port->ksClass() : nullptr;
    return p->_baseClassIfSet() ? p->_baseClassIfSet() : p->ksClass();
}

// A port without a root stands for itself; null stays null.
const GFPort* rootOf(const GFPort* port) {
    const GFPort* root = port ? port->_rootPort() : nullptr;
    return root ? root : port;
}

bool isInteraction(const GFPort* port) { return VXInteractionPatchActor::isInteractionPort(port); }

// A black stroke 4 wide under a coloured one 2 wide leaves a dark edge of 1 on each side of the
// line. The saved state keeps width, cap and colours from leaking into later drawing.
void strokeTwice(DyContext* c, const DyPath* path, double shadowAlpha, KsRGBA k) {
    DyContextSaveGState(c);
    DyContextSetLineCap(c, DyLineCap::Round);
    DyContextSetLineWidth(c, 4);
    DyContextSetRGBStrokeColor(c, 0, 0, 0, shadowAlpha);
    DyContextBeginPath(c);
    DyContextAddPath(c, path);
    DyContextStrokePath(c);
    DyContextSetLineWidth(c, 2);
    DyContextSetRGBStrokeColor(c, k.r, k.g, k.b, k.a);
    DyContextBeginPath(c);
    DyContextAddPath(c, path);
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// Missing user info, a missing class name and an empty one all give false. Patches for which this
// is true are spared by __removeUnusedPatchesFromGraph.
bool startsWithSlash(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    const std::string* name = info ? info->findString(".className") : nullptr;
    return name && !name->empty() && (*name)[0] == '/';
}

// Compares what follows the last dot, ignoring case: "/a/Clock.VXC" matches, while "/a.vxc/Clock"
// yields "vxc/clock" and does not. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
bool isCompositionPath(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "vxc";
}
}  // namespace

// Climbs to the patch that has no parent; a null argument comes back as null.
VXPatch* VXFindRootPatch(VXPatch* patch) {
    while (patch && patch->parentPatch()) patch = patch->parentPatch();
    return patch;
}

VXPatchView::VXPatchView(DyRect frame) : GFGraphView(frame) {
    std::vector<std::string> types = {"GFNode_Archived", "GFNodeName", "GFNodes", KsFilenamesPboardType};
    registerForDraggedTypes(types);
    // Passing this as the observed object limits the callback to this view's own selection
    // changes. The lambda holds a bare this, so the destructor has to remove the observer.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(GFGraphViewSelectionDidChangeNotification),
                                                      this, [this](const KsNotification&) { _selectionUpdated(); });
}

// Switching the display off first takes down the execution observers, whose lambdas also hold a
// bare this, and clears the flag on a rendering root. It returns at once if the display was
// already off.
VXPatchView::~VXPatchView() {
    setVisualizePatchExecution(false);
    KsNotificationCenter::defaultCenter().removeObserver(this);
}

// The cached selection state belongs to the previous graph, so it is worked out again for the new
// one.
void VXPatchView::setGraph(GFGraph* graph) {
    GFGraphView::setGraph(graph);
    _selectionUpdated();
}

GFNodeActor* VXPatchView::_defaultNodeActorForNode(GFNode* node) { return VXPatchActorForNode(node); }

// Recomputes hasSelectedPatches_ from the nodes; without a graph it becomes false.
void VXPatchView::_selectionUpdated() {
    bool any = false;
    if (GFGraph* g = graph())
        for (GFNode* node : g->nodes()) any = any || isSelected(node);
    // Going from none selected to some, or back, changes the colour of connections anywhere in the
    // graph, hence the full redraw. Going from one selected node to two does not flip the flag and
    // returns here.
    if (any == hasSelectedPatches_) return;
    hasSelectedPatches_ = any;
    setNeedsDisplay(true);
}

// ---- connections ----

int32_t VXPatchView::connectionTypeForConnection(const GFConnection* k) const {
    // The order of the tests matters, as the first match wins. Dimming (1) comes before the port
    // kinds, so a connection between two interaction ports is still grey while other patches are
    // selected. After that come interaction pairs (2), equal families (3) and the remaining mixed
    // pairs (4 and 5).
    if (!k) return 0;
    const GFPort* source = k->sourcePort();
    const GFPort* destination = k->destinationPort();
    // The connection being previewed is exempt from dimming, so it keeps its full colour while it
    // is dragged.
    if (hasSelectedPatches_ && k != _previewConnection() && !isSelected(source ? source->node() : nullptr) &&
        !isSelected(destination ? destination->node() : nullptr))
        return 1;
    if (source && destination && isInteraction(source) && isInteraction(destination)) return 2;
    if (source && destination && familyOf(source) == familyOf(destination)) return 3;
    // A source without the object flag gives 4 whatever the destination is. An object source gives
    // 4 into a virtual port, and 5 into one that is not virtual or is missing.
    if (!source || !(source->_flags() & kVXPortFlagObject)) return 4;
    if (!destination || !(destination->_flags() & kVXPortFlagVirtual)) return 5;
    return 4;
}

// Type 0 and unlisted values fall through to white. Type 1 must keep a colour no other type uses,
// because _drawConnection leaves the shadow's opacity out of its cache key.
KsRGBA VXPatchView::colorForConnectionType(int32_t type) {
    switch (type) {
        case 1: return KsRGBA{0.8, 0.8, 0.8, 0.5};
        case 2: return KsRGBA{0.3, 0.5, 0.8, 1};
        case 3: return KsRGBA{0.992, 0.859, 0.294, 1};
        case 4: return KsRGBA{1.0, 0.573, 0.031, 1};
        case 5:  // hue 0, saturation 0.6, brightness 1
            return KsRGBA{1.0, 0.4, 0.4, 1};
        default: return KsRGBA{1, 1, 1, 1};
    }
}

KsRGBA VXPatchView::_colorForConnection(const GFConnection* k) const {
    return colorForConnectionType(connectionTypeForConnection(k));
}

// Has three ways to draw: a straight line for interaction ports, a direct stroke for connections
// much larger than the clip, and a cached layer for the rest. The first two bypass the cache.
void VXPatchView::_drawConnection(GFConnection* k, GFPort* port, DyPoint p, DyPoint q) {
    DyContext* c = currentContext();
    if (!c) return;
    const int32_t type = connectionTypeForConnection(k);
    const KsRGBA color = colorForConnectionType(type);
    const double shadowAlpha = type == 1 ? 0.4 : 1.0;
    // The root port is tested, not the port passed in, so a port that has a root is drawn in the
    // style of that root.
    if (isInteraction(rootOf(port))) {
        Ref<DyPath> line = DyPathCreateMutable();
        DyPathMoveToPoint(line.get(), nullptr, p.x, p.y);
        DyPathAddLineToPoint(line.get(), nullptr, q.x, q.y);
        strokeTwice(c, line.get(), shadowAlpha, color);
        return;
    }
    DyRect b = boundsForConnection(k, p, q);
    DyRect clip = DyContextGetClipBoundingBox(c);
    // A layer costs memory for the whole connection, so it is not worth making when most of it
    // lies outside the clip. With a clip of 200 by 300 the limit is 90000; a connection of 400 by
    // 300 has an area of 120000 and is stroked directly.
    if (b.size.width * b.size.height > 1.5 * clip.size.width * clip.size.height) {
        strokeTwice(c, GFGraphView::_connectionPath(p, q).get(), shadowAlpha, color);
        return;
    }
    double s = 1;
    // Rounding the zoom to quarters lets nearby zooms share a layer: 1.1 becomes 1 and 1.2 becomes
    // 1.25. A zoom below 0.125 rounds to 0, fails the test and leaves the scale at 1.
    float z = float(std::round(4 * double(_zoomFactor())) / 4);
    if (z >= 0.1f) s = double(float(z * 1.0f));
    // The key holds the colour, the signed offset between the ends and the scale, but not the
    // position, so equal connections in different places share one layer. Shadow opacity is not in
    // the key because the colour already determines it. Anything new that alters the look of the
    // layer must be added to the key.
    const double rg[2] = {color.r, color.g}, ba[2] = {color.b, color.a}, shape[2] = {p.x - q.x, p.y - q.y};
    VXMD5 key[4] = {VXMD5WithDoubles(2, rg), VXMD5WithDoubles(2, ba), VXMD5WithDoubles(2, shape),
                    VXMD5WithDoubles(1, &s)};
    VXCache* cache = VXPatchEditorDrawingCache();
    Ref<VXCache> match = cache->subcacheMatchingMd5List(key, nullptr, 4);
    Ref<KsObject> found = match ? match->copyAnyResource() : nullptr;
    Ref<DyLayer> layer(ksCast<DyLayer>(found.get()));
    if (!layer) {
        layer = VXMakeTopDownLayer(c, b.size, s);
        if (!layer) return;
        // The layer has its own origin, so the end points are shifted by the origin of the bounds.
        // VXDrawTopDownLayer then puts the result back at b.
        DyPoint mp{p.x - b.origin.x, p.y - b.origin.y}, mq{q.x - b.origin.x, q.y - b.origin.y};
        if (GFDebuggingLevel() & 32) GFDebug("Drawing Connection %f %f . %f %f", mp.x, mp.y, mq.x, mq.y);
        strokeTwice(DyLayerGetContext(layer.get()), GFGraphView::_connectionPath(mp, mq).get(), shadowAlpha, color);
        // The size figure given to the cache grows with the square of the scale: bounds of 100 by
        // 50 give 20000 at scale 1 and 80000 at scale 2.
        cache->addResource(layer.get(), b.size.width * b.size.height * s * s * 4, 0, key, 4);
    }
    VXDrawTopDownLayer(c, b, layer.get());
}

// While something is selected, a change to this node can also change the colour of its
// connections, which reach beyond the node's own bounds. Their area is therefore marked as well.
// With nothing selected no connection is dimmed, and the base's work is enough.
void VXPatchView::setNeedsDisplayForNode(GFNode* node) {
    GFGraphView::setNeedsDisplayForNode(node);
    if (!hasSelectedPatches_ || !graph()) return;
    // Optional, so that the first rectangle starts the union. Starting from an empty one at the
    // origin could stretch the area towards the corner.
    std::optional<DyRect> all;
    for (GFConnection* k : graph()->connections()) {
        if (k->sourcePort()->node() != node && k->destinationPort()->node() != node) continue;
        DyRect r = boundsForConnection(k);
        all = all ? DyRectUnion(*all, r) : r;
    }
    if (all && !DyRectIsEmpty(*all)) setNeedsDisplayInRect(*all);
}

// A negative inset enlarges the rectangle by 2 on each side: 100 by 50 becomes 104 by 54.
DyRect VXPatchView::_boundsForSelection() { return DyRectInset(GFGraphView::_boundsForSelection(), -2, -2); }

// The link is drawn after the base has finished, so it lies on top of patches and connections.
void VXPatchView::drawRect(DyRect dirty) {
    GFGraphView::drawRect(dirty);
    drawTriggerPatchLink();
}

// ---- clipboard ----

bool VXPatchView::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "copy:" || selector == "cut:") {
        GFGraphView::performAction(selector, sender);
        // Fresh clipboard content starts the cascade again: the next paste lands one step from the
        // centre, the one after it two steps.
        cascadeDistance_ = kCascadeStep;
        return true;
    }
    if (selector == "duplicate:") {
        cascadeDistance_ = kCascadeStep;
        return GFGraphView::performAction(selector, sender);
    }
    if (selector == "paste:") {
        GFGraphView::performAction(selector, sender);
        // Advanced after the paste, so this paste used the old offset and the next one lands a
        // step further right and down.
        cascadeDistance_ += kCascadeStep;
        _adjustFrame();
        return true;
    }
    if (selector == "_explodeSubgraphFromSelection:") {
        _explodeSubgraphFromSelection();
        return true;
    }
    if (selector == "_removeUnusedPatches:") {
        // Holding Option while choosing the command makes the removal descend into subpatches.
        // Without an application or a current event it stays on the shown level.
        KsEvent* e = KsApplication::shared() ? KsApplication::shared()->currentEvent() : nullptr;
        _removeUnusedPatches(e && (e->modifierFlags() & KsAlternateKeyMask));
        return true;
    }
    if (selector == "_addSubgraph:") {
        // The centre is the fallback for a view without a window, where there is no mouse position
        // to convert.
        DyPoint at = _centerPoint();
        if (window()) at = convertPointFromView(window()->mouseLocationOutsideOfEventStream(), nullptr);
        _addSubgraphAtPoint(at);
        return true;
    }
    return GFGraphView::performAction(selector, sender);
}

DyPoint VXPatchView::_pastePoint() const {
    DyPoint c = _centerPoint();
    return DyPoint{c.x + cascadeDistance_, c.y + cascadeDistance_};
}

void VXPatchView::_writeSelectionToState(KsDictionary* state, DyPoint from) {
    // Records in the copied state whether a selected node has an output published by this graph.
    // _readSelectionFromState relies on this, as the proxies themselves cannot be asked at paste
    // time.
    bool published = false;
    if (GFGraph* g = graph())
        for (GFNode* node : g->nodes())
            if (isSelected(node))
                for (GFPort* port : node->outputPorts()) published = published || g->proxyPortForOriginalPort(port);
    GFGraphView::_writeSelectionToState(state, from);
    if (state) state->set("hasPublishedOutputs", KsValue(published));
}

bool VXPatchView::_readSelectionFromState(const KsDictionary* state, DyPoint to) {
    // Refuses a selection with published outputs when the shown patch lies inside another graph
    // and runs as a consumer. A state without the entry counts as having none and goes on to the
    // base.
    VXPatch* g = patch();
    if (g && state && g->graph() && g->_executionMode() == kVXExecutionModeConsumer &&
        state->findBool("hasPublishedOutputs").value_or(false))
        return false;
    return GFGraphView::_readSelectionFromState(state, to);
}

// ---- macros ----

bool VXPatchView::_addNodeAtPosition(GFNode* node, DyPoint position) {
    // The graph is asked before the position is written, so a node it refuses keeps its user info
    // unchanged. The position is set before addNode so that it is already there when the graph
    // takes the node in.
    GFGraph* g = graph();
    if (!g || !node || !g->canAddNode(node)) return false;
    node->userInfo().set("position", GFValueWithPoint(position));
    if (!g->addNode(node)) return false;
    _validateNodePosition(node);
    setNeedsDisplayForNode(node);
    return true;
}

VXPatch* VXPatchView::_addSubgraphAtPoint(DyPoint point) {
    // The local reference ends with this method, so the returned pointer relies on the graph
    // holding the node once it has been added.
    Ref<VXPatch> macro = GFNode::make<VXPatch>();
    if (!macro || !_addNodeAtPosition(macro.get(), point)) return nullptr;
    if (KsObject* editor = _graphEditor())
        if (auto* view = ksCast<GFGraphView>(editor)) view->setGraph(macro.get());
    return macro.get();
}

// Run for each selected node, with context pointing to the lowest order found so far; a negative
// value means none yet. Nodes that are not patches, have no parent or are not consumers are passed
// over. Orders 5, 2 and 7 leave 2.
void VXPatchView::__computeOrder(GFNode* node, void* context) {
    auto* patch = ksCast<VXPatch>(node);
    VXPatch* parent = patch ? patch->parentPatch() : nullptr;
    if (!parent || patch->_executionMode() != kVXExecutionModeConsumer) return;
    auto* order = static_cast<int64_t*>(context);
    int64_t mine = int64_t(parent->orderForConsumerSubpatch(patch));
    if (*order < 0 || mine < *order) *order = mine;
}

VXPatch* VXPatchView::_createSubgraphFromSelection(KsObject* sender) {
    return ksCast<VXPatch>(GFGraphView::_createSubgraphFromSelection(sender, VXPatch::baseClass()));
}

void VXPatchView::_beginSubgraphCreation() {
    // Must run while the selected nodes are still in this graph, since the splitters and the
    // consumer order are worked out from their connections and parent. Without a patch no record
    // is made, and _endSubgraphCreation then does nothing.
    VXPatch* g = patch();
    if (!g) return;
    SubgraphCreation& creation = subgraphCreation_.emplace(g);
    if (g->timebase() > 0) {
        Ref<VXFakePatch> fake = GFNode::make<VXFakePatch>();
        if (!fake || !g->addNode(fake.get(), std::string(".fake")))
            GFThrowException(this, "_createSubgraphFromSelection:", KsInternalInconsistencyException,
                             "Inconsistent state");
        // Kept as a key rather than a pointer, so the end step looks the node up again and skips
        // it if it has gone.
        creation.fakeKey = g->keyForNode(fake.get());
    }
    // A selection that contains a consumer must not feed patches outside it.
    bool consumerSelected = false;
    for (GFNode* node : g->nodes()) {
        auto* p = ksCast<VXPatch>(node);
        consumerSelected = consumerSelected || (isSelected(node) && p && p->isConsumer());
    }
    // A selected node that feeds an unselected one loses its mark and so stays outside the macro.
    // If a consumer and A are selected and A feeds the unselected B, A is left out.
    if (consumerSelected)
        for (GFConnection* k : g->connections())
            if (isSelected(k->sourcePort()->node()) && !isSelected(k->destinationPort()->node()))
                k->sourcePort()->node()->userInfo().remove(".selected");
    // The splitters depend on the final selection, so they come after the deselection above. The
    // order is read last, from the nodes that will really move.
    _insertSplittersForSelection();
    _performActionOnSelectedNodes(static_cast<NodeAction>(&VXPatchView::__computeOrder), &creation.order);
}

// Does nothing unless a begin step left a record.
void VXPatchView::_endSubgraphCreation(GFNode* subgraph) {
    if (!subgraphCreation_) return;
    SubgraphCreation& creation = *subgraphCreation_;
    // Uses the graph remembered at the start, not patch(), as the view may show another graph by
    // now.
    VXPatch* g = creation.graph.get();
    // The macro takes the lowest order its consumers had, so they keep their place among the other
    // consumers. A negative order means no consumer was moved.
    if (auto* macro = ksCast<VXPatch>(subgraph); macro && creation.order >= 0)
        g->setOrderForConsumerSubpatch(size_t(creation.order), macro);
    if (creation.fakeKey)
        if (GFNode* fake = g->nodeForKey(*creation.fakeKey)) g->removeNode(fake);
    // Comes last, because creation refers to the contents being cleared.
    subgraphCreation_.reset();
}

// When one outside port feeds several selected inputs, a splitter is put between them and joins
// the selection. S feeding A and B becomes S feeding the splitter, which feeds A and B, so a
// single connection crosses into the macro instead of two.
void VXPatchView::_insertSplittersForSelection() {
    VXPatch* g = patch();
    // The connections entering the selection, grouped by their source port in order of appearance.
    std::vector<std::pair<GFPort*, std::vector<GFConnection*>>> groups;
    for (GFConnection* k : g->connections()) {
        if (isSelected(k->sourcePort()->node()) || !isSelected(k->destinationPort()->node())) continue;
        // A linear search in a vector keeps the order of appearance; a map keyed by pointer would
        // order the groups by address, which differs from run to run.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == k->sourcePort(); });
        if (it == groups.end())
            groups.push_back({k->sourcePort(), {k}});
        else
            it->second.push_back(k);
    }
    for (auto& [source, connections] : groups) {
        // A source with a single connection into the selection already crosses only once.
        if (connections.size() < 2) continue;
        // The splitter takes the family its destinations share. If they differ, say two of one
        // family and one of another, it takes the family of the source.
        KsClass* portClass = familyOf(connections[0]->destinationPort());
        for (GFConnection* k : connections)
            if (familyOf(k->destinationPort()) != portClass) portClass = nullptr;
        if (!portClass) portClass = familyOf(source);
        Ref<VXPatch> made = VXPatchRegistry::createPatchWithName("VXSplitter");
        auto* splitter = ksCast<VXSplitter>(made.get());
        if (!splitter) {
            GFLog("Cannot create Splitter patch");
            continue;
        }
        splitter->setPortClass(portClass);
        if (!g->addNode(splitter, std::nullopt)) continue;
        GFPort* in = splitter->portForKey("input");
        GFPort* out = splitter->portForKey("output");
        std::optional<DyRect> r;
        // Destinations and bounds are read out first, because the next loop connects these same
        // inputs again and should not depend on the old connection objects.
        std::vector<GFPort*> destinations;
        for (GFConnection* k : connections) {
            DyRect b = boundsForConnection(k);
            r = r ? DyRectUnion(*r, b) : b;
            destinations.push_back(k->destinationPort());
        }
        for (GFPort* d : destinations)
            if (!g->createConnectionFromPort(out, d))
                GFLog("Cannot create connection from %@ to %@", out->description(), d->description());
        if (!g->createConnectionFromPort(source, in))
            GFLog("Cannot create connection from %@ to %@", source->description(), in->description());
        DySize size = _sizeForNode(splitter);
        DyRect area = r.value_or(DyRect{});
        // Centres the splitter on the area its connections covered, cut to whole units: a middle
        // of 150.5 with a width of 80 gives 110.5, stored as 110.
        splitter->userInfo().set("position",
                                 GFValueWithPoint(DyPoint{std::trunc(DyRectGetMidX(area) - size.width / 2),
                                                          std::trunc(DyRectGetMidY(area) - size.height / 2)}));
        // Without the mark the splitter would stay outside the macro and its connections would
        // cross the border one by one again.
        select(splitter);
    }
}

void VXPatchView::_explodeSubgraphFromSelection() {
    // Whatever the patches explode into comes back with one undo.
    GFUndoGroup group(patch() ? patch()->undoManager() : nullptr);
    _performActionOnSelectedNodes(static_cast<NodeAction>(&VXPatchView::__explode), nullptr);
    // Exploding writes selection marks straight into user info, so the change is announced by
    // hand; this is what makes _selectionUpdated run.
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    setNeedsDisplay(true);
}

// Replaces a macro by its contents: note the outside connections, save the inner state, remove the
// macro, load the state into the outer graph and connect again. Nodes that take no subpatches or
// are protected from deletion stay as they are.
void VXPatchView::__explode(GFNode* node, void*) {
    auto* macro = ksCast<VXPatch>(node);
    GFGraph* g = node->graph();
    const KsDictionary* info = node->_userInfo();
    if (!macro || !g || !macro->allowsSubpatches() || (info && info->contains(".protectedFromDelete"))) {
        _adjustFrame();
        return;
    }
    // The macro is still used after removeNode, for its keys and possibly to be put back, so it is
    // held here.
    Ref<VXPatch> keep(macro);
    GFPausedNotifications paused(g);
    // What each outside connection through the macro becomes: the outside port and the inner
    // port's key, per inner node (by its key inside the macro).
    struct Link {
        std::string innerNode, innerPort;
        GFPort* outside;
        bool entering;
    };
    // Inner ends are noted by key because loading creates new nodes, and pointers into the macro
    // would lead to the old ones. Outside ports survive the change and are kept as pointers.
    std::vector<Link> links;
    std::vector<std::string> deleted;
    for (GFConnection* k : g->connections()) {
        bool entering = k->destinationPort()->node() == macro, leaving = k->sourcePort()->node() == macro;
        if (!entering && !leaving) continue;
        GFPort* proxy = entering ? k->destinationPort() : k->sourcePort();
        GFPort* original = proxy->originalPort();
        // A port of the macro that stands for no inner port has nothing to connect to after the
        // explosion.
        if (!original || !original->node() || !original->key()) continue;
        links.push_back({macro->keyForNode(original->node()).value_or(""), *original->key(),
                         entering ? k->sourcePort() : k->destinationPort(), entering});
    }
    KsDictionary state;
    // The filter accepts every object, so the whole content is saved. A failure here returns
    // before the graph has been changed.
    if (!macro->_saveState(
            state, [](KsObject*) { return true; }, false)) {
        GFLog("Cannot explode %@", macro->description());
        return;
    }
    // Outside connections and the macro go; on a failed load the macro comes back as it was.
    std::optional<std::string> macroKey = g->keyForNode(macro);
    // These pairs hold the macro's own ports and serve the way back; links serves the way forward.
    std::vector<std::pair<GFPort*, GFPort*>> outsideLinks;
    for (GFConnection* k : g->connections())
        if (k->sourcePort()->node() == macro || k->destinationPort()->node() == macro)
            outsideLinks.push_back({k->sourcePort(), k->destinationPort()});
    // The nodes present beforehand; whatever is not among them after the load came from the macro.
    std::set<GFNode*> before;
    for (GFNode* n : g->nodes()) before.insert(n);
    g->removeNode(macro);
    bool ok = g->_loadState(state);
    std::vector<GFNode*> added;
    for (GFNode* n : g->nodes())
        if (!before.count(n)) added.push_back(n);
    std::vector<GFNode*> inner = macro->nodes();
    // The pairing below goes by index, so a load that yields a different number of nodes is
    // treated as a failure even if it reported success.
    if (!ok || added.size() != inner.size()) {
        // Nothing is lost: what was loaded goes and the macro comes back with its connections.
        GFLog("Cannot explode %@", macro->description());
        for (GFNode* n : added) g->removeNode(n);
        // The old key is given back, so anything that refers to the macro by key still finds it.
        if (macroKey) g->addNode(macro, *macroKey);
        for (auto& [s, d] : outsideLinks) g->createConnectionFromPort(s, d);
        return;
    }
    // The loaded nodes come in the order of the macro's own.
    std::map<std::string, GFNode*> loaded;
    for (size_t i = 0; i < inner.size(); ++i) loaded[macro->keyForNode(inner[i]).value_or("")] = added[i];
    // A loaded node can arrive with ports published on this graph. Those proxies are dropped,
    // since the links below connect the inner ports directly.
    for (auto& [key, n] : loaded) {
        for (int side = 0; side < 2; ++side)
            for (GFPort* port : side == 0 ? n->inputPorts() : n->outputPorts())
                if (g->proxyPortForOriginalPort(port)) g->deleteProxyPortWithOriginalPort(port);
        // The former contents end up selected, so they can be moved or grouped again together.
        select(n);
    }
    for (const Link& link : links) {
        auto it = loaded.find(link.innerNode);
        GFPort* port = it != loaded.end() ? it->second->portForKey(link.innerPort) : nullptr;
        // An inner node or port that did not come through the load costs its own connection and
        // nothing else.
        if (!port) continue;
        if (link.entering)
            g->createConnectionFromPort(link.outside, port);
        else
            g->createConnectionFromPort(port, link.outside);
    }
    _adjustFrame();
}

void VXPatchView::_removeUnusedPatches(bool recursively) {
    if (VXPatch* g = patch()) {
        // One undo group covers the removals on all levels.
        GFUndoGroup group(g->undoManager());
        __removeUnusedPatchesFromGraph(g, recursively);
    }
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, this);
    setNeedsDisplay(true);
}

void VXPatchView::__removeUnusedPatchesFromGraph(VXPatch* g, bool recursively) {
    // Inner levels are cleaned before this one. The recursion runs before the pause below, so each
    // level pauses its own notifications.
    if (recursively)
        for (VXPatch* sub : g->subpatches())
            if (!sub->nodes().empty()) __removeUnusedPatchesFromGraph(sub, true);
    GFPausedNotifications paused(g);
    // One look at the whole graph: a subpatch not in use leads to no use, so none of those left
    // depends on one removed, and removing them all at once leaves none unused (but the files).
    const std::vector<VXPatch*> subs = g->subpatches();
    const std::vector<bool> inUse = g->subpatchesInUse(subs);
    // Strong references keep the patches alive while removeNode takes them out of the graph one
    // after another.
    std::vector<Ref<VXPatch>> unused;
    for (size_t i = 0; i < subs.size(); ++i)
        if (!inUse[i] && !startsWithSlash(subs[i])) unused.emplace_back(subs[i]);
    for (const Ref<VXPatch>& sub : unused) g->removeNode(sub.get());
}

// ---- file drops ----

const std::vector<VXPatchView::FileClaimer>& VXPatchView::fileClaimers() {
    // The order is the precedence: claimerForPath takes the first entry that accepts a path, so a
    // new entry that overlaps an older one must be placed with care.
    static const std::vector<FileClaimer> claimers = {
        // Folders first: a folder is never one of the files below, whatever its extension.
        {VXDirectoryScanner::staticClass(), &VXDirectoryScanner::canInstantiateWithFile,
         [](const std::string& path) { return Ref<VXPatch>(VXDirectoryScanner::instantiateWithFile(path)); }},
        {VXPatch::staticClass(), &isCompositionPath,
         [](const std::string& path) { return VXPatchRegistry::patchManager()->_patchFromCompositionPath(path); }},
        {VXImageLoader::staticClass(), &VXImageLoader::canInstantiateWithFile,
         [](const std::string& path) { return Ref<VXPatch>(VXImageLoader::instantiateWithFile(path)); }},
        {VXImageKernel::staticClass(), &VXImageKernel::canInstantiateWithFile,
         [](const std::string& path) { return Ref<VXPatch>(VXImageKernel::instantiateWithFile(path)); }},
        {VXTrivoxLoader::staticClass(), &VXTrivoxLoader::canInstantiateWithFile,
         [](const std::string& path) { return Ref<VXPatch>(VXTrivoxLoader::instantiateWithFile(path)); }},
    };
    return claimers;
}

// Null means nobody wants the file. Both the check during the drag and the drop itself come
// through here, so they agree on the class.
const VXPatchView::FileClaimer* VXPatchView::claimerForPath(const std::string& path) {
    for (const FileClaimer& c : fileClaimers())
        if (c.canInstantiate(path)) return &c;
    return nullptr;
}

KsClass* VXPatchView::classForPath(const std::string& path) {
    const FileClaimer* c = claimerForPath(path);
    return c ? c->patchClass : nullptr;
}

bool VXPatchView::acceptDroppedFile(const std::string& path) const { return classForPath(path) != nullptr; }

bool VXPatchView::performDroppedFile(const std::string& path, DyPoint position) {
    const FileClaimer* claimer = claimerForPath(path);
    VXPatch* g = patch();
    if (!claimer || !g) return false;
    // A graph in safe mode takes only safe classes, as composition loading does.
    if (g->inSafeMode()) {
        const VXPatchClassRecord* record = VXPatchClassRecord::of(claimer->patchClass);
        // Compositions are exempt from the class check, because their content is held to safe mode
        // through the counter raised below.
        if (claimer->patchClass != VXPatch::staticClass() && !(record && record->isSafe())) {
            GFLog("Cannot insert unsafe patch for \"%@\" in safe mode", path);
            return false;
        }
    }
    Ref<VXPatch> made;
    if (g->inSafeMode()) {
        // A counter rather than a flag, so nested loads do not end safe mode early. The guard
        // lowers it even if making the patch throws.
        ++VXPatch::_safeModeCounter();
        KsScopeExit leave([] { --VXPatch::_safeModeCounter(); });
        made = claimer->instantiate(path);
    } else {
        made = claimer->instantiate(path);
    }
    if (!made) return false;
    return _addNodeAtPosition(made.get(), position);
}

uint64_t VXPatchView::draggingEntered(KsDraggingInfo* info) {
    KsPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board) return 0;
    const std::vector<std::string> files = board->fileNames();
    if (files.empty()) return GFGraphView::draggingEntered(info);
    // One acceptable file is enough to accept the drag; the rest are skipped at the drop. A drag
    // without files belongs to the base class.
    for (const std::string& path : files)
        if (acceptDroppedFile(path)) return KsDragOperationCopy;
    return 0;
}

bool VXPatchView::performDragOperation(KsDraggingInfo* info) {
    KsPasteboard* board = info ? info->draggingPasteboard() : nullptr;
    if (!board) return false;
    const std::vector<std::string> files = board->fileNames();
    if (files.empty()) return GFGraphView::performDragOperation(info);
    DyPoint at = convertPointFromView(info->draggingLocation(), nullptr);
    return performDropOfFiles(files, at);
}

bool VXPatchView::performDropOfFiles(const std::vector<std::string>& paths, DyPoint at) {
    size_t done = 0;
    // Each file is offset by its index: the third lands 60 to the right and adds 40 to y. A
    // refused file still uses up its place. The bool result counts as 0 or 1.
    for (size_t i = 0; i < paths.size(); ++i)
        done += performDroppedFile(paths[i], DyPoint{at.x + 30 * double(i), at.y + 20 * double(i)});
    // The beep reports a drop of several files that succeeded in part or not at all. A single
    // refused file is reported by the false result alone.
    if (paths.size() > 1 && done != paths.size())
        if (KsApplication* app = KsApplication::shared()) app->beep();
    _adjustFrame();
    return done > 0;
}

// ---- canvas menu ----

Ref<KsMenu> VXPatchView::menuForGraph() {
    auto text = [](const std::string& key) { return VXLocalizedStringUI(key); };
    Ref<KsMenu> menu = GFGraphView::menuForGraph();
    if (!menu) menu = makeRef<KsMenu>();
    bool any = false;
    if (GFGraph* g = graph())
        for (GFNode* node : g->nodes()) any = any || isSelected(node);
    // Items are found by tag, not by title, as titles are localized and change with the selection.
    // A base menu without the item gets one at the top.
    KsMenuItem* macro = menu->itemWithTag(1000);
    if (!macro) {
        menu->insertItem(makeRef<KsMenuItem>("", ""), 0);
        macro = menu->itemAtIndex(0);
        macro->setTag(1000);
    }
    // One item serves two commands: with a selection it wraps the selected patches in a macro,
    // without one it adds an empty macro.
    macro->setTitle(text(any ? "PatchMenu_CreateMacro" : "PatchMenu_AddMacro"));
    macro->setAction(any ? "_createSubgraphFromSelection:" : "_addSubgraph:");
    macro->setTarget(this);
    menu->insertItem(makeRef<KsMenuItem>(text("PatchMenu_RemoveUnusedPatches"), "_removeUnusedPatches:"), 1);
    // Offered when the shown graph lies inside another one, since a root has no parent to edit.
    if (graph() && graph()->graph()) {
        KsMenuItem* parent = menu->itemWithTag(1001);
        if (!parent) {
            menu->addItem(makeRef<KsMenuItem>("", "_editParentGraph:"));
            parent = menu->itemAtIndex(menu->numberOfItems() - 1);
            parent->setTag(1001);
        }
        parent->setTitle(text("PatchMenu_EditParent"));
        parent->setTarget(this);
    }
    return menu;
}

// ---- trigger link ----

void VXPatchView::_setTriggerPatchLink(DyPoint start, DyPoint end, VXPatch* candidate) {
    // The old area is taken before the points are overwritten and is repainted with the new one;
    // otherwise the previous line would stay on the screen.
    DyRect old = boundsForConnection(nullptr, triggerStart_, triggerEnd_);
    triggerStart_ = start;
    triggerEnd_ = end;
    triggerCandidate_ = candidate;
    setNeedsDisplayInRect(DyRectUnion(old, boundsForConnection(nullptr, start, end)));
}

// Runs its own event loop until the link is dropped or tracking ends, so it returns late. False
// means nothing was tracked: the node takes no trigger patch, or there is no event or application.
bool VXPatchView::trackTriggerPatch(KsEvent* event, GFNode* node) {
    auto* target = dynamic_cast<VXTriggerPatchTarget*>(node);
    KsApplication* app = KsApplication::shared();
    if (!target || !event || !app) return false;
    const uint64_t mouseMask = KsEventMaskFromType(KsLeftMouseDown) | KsEventMaskFromType(KsLeftMouseUp) |
                               KsEventMaskFromType(KsMouseMoved) | KsEventMaskFromType(KsLeftMouseDragged);
    const uint64_t mask = mouseMask | KsEventMaskFromType(KsKeyDown);
    const DyPoint start = convertPointFromView(event->locationInWindow(), nullptr);
    // A click leaves the link following the mouse without a button held: the window then takes
    // mouse-moved events until the loop ends, and goes back to how it was.
    Ref<KsWindow> movedEventsWindow;
    KsScopeExit restoreMovedEvents([&] {
        if (movedEventsWindow) movedEventsWindow->setAcceptsMouseMovedEvents(false);
    });
    VXPatch* candidate = nullptr;
    Ref<KsEvent> e(event);
    // The first pass handles the event that started the tracking; a null event ends the loop.
    while (e) {
        uint64_t next = mask;
        if (e->type() != KsKeyDown) {
            DyPoint p = convertPointFromView(e->locationInWindow(), nullptr);
            candidate = ksCast<VXPatch>(_nodeAtPosition(p, nullptr));
            _setTriggerPatchLink(start, p, candidate);
            autoscroll(e.get());
            if (e->type() == KsLeftMouseUp) {
                double dx = p.x - start.x, dy = p.y - start.y;
                // A release ends the drag if the mouse has moved and Option is up. The comparison
                // uses the squared distance: a move of (1, 1) gives 2.0 and still counts as a
                // click, while (2, 0) gives 4 and ends it. After a click the link goes on
                // following the mouse.
                if (!(e->modifierFlags() & KsAlternateKeyMask) && dx * dx + dy * dy > 2.0) break;
                // The window is remembered only if the setting was changed here, so one that
                // already took such events keeps them after the loop.
                if (KsWindow* w = window(); w && !w->acceptsMouseMovedEvents()) {
                    w->setAcceptsMouseMovedEvents(true);
                    movedEventsWindow = w;
                }
            }
            // The mouse-down that began the tracking must not end it, hence the comparison with
            // event. A later one ends it, except with Option held over a patch.
            if (e->type() == KsLeftMouseDown && e.get() != event &&
                !((e->modifierFlags() & KsAlternateKeyMask) && candidate))
                break;
        } else if (e->keyCode() == 53) {
            break;
        } else {
            // Other keys are passed over: the next event is the mouse's.
            next = mouseMask;
        }
        e = app->nextEventMatchingMask(next, KsRunLoopDistantFuture, KsEventTrackingRunLoopMode, true);
    }
    // Equal end points mean there is no link, so this hides it; the old area is repainted on the
    // way.
    _setTriggerPatchLink(DyPoint{}, DyPoint{}, nullptr);
    // Letting go over empty space leaves the target's trigger as it was.
    if (candidate) target->setTriggerPatch(candidate);
    setNeedsDisplay(true);
    return true;
}

void VXPatchView::drawTriggerPatchLink() {
    // Equal end points are the resting state set by _setTriggerPatchLink at the end of tracking.
    if (triggerStart_.x == triggerEnd_.x && triggerStart_.y == triggerEnd_.y) return;
    DyContext* c = currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    const double dash[2] = {10, 5};
    DyContextSetLineDash(c, 0, dash, 2);
    DyContextSetLineWidth(c, 3);
    Ref<DyPath> line = DyPathCreateMutable();
    DyPathMoveToPoint(line.get(), nullptr, triggerStart_.x, triggerStart_.y);
    DyPathAddLineToPoint(line.get(), nullptr, triggerEnd_.x, triggerEnd_.y);
    DyContextBeginPath(c);
    DyContextAddPath(c, line.get());
    DyContextStrokePath(c);
    // A filled circle 20 across, centred on the free end, shows that a patch lies under the mouse.
    if (triggerCandidate_) {
        Ref<DyPath> dot = DyPathCreateMutable();
        DyPathAddEllipseInRect(dot.get(), nullptr, DyRectMake(triggerEnd_.x - 10, triggerEnd_.y - 10, 20, 20));
        DyContextBeginPath(c);
        DyContextAddPath(c, dot.get());
        DyContextFillPath(c);
    }
    DyContextRestoreGState(c);
}

// ---- execution display ----

void VXPatchView::observeExecutions(bool on) {
    // The same list of names serves adding and removing, so a notification added here is also
    // taken down. The observers listen to every sender, and the handlers sort out which patches
    // concern this view.
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    const char* names[] = {VXPatchDidStartRenderingNotification, VXPatchDidActivateNotification,
                           VXPatchDidDeactivateNotification, VXPatchDidExecuteNotification, VXPatchDidFailNotification};
    for (const char* name : names) {
        if (!on) {
            center.removeObserver(this, std::string(name));
            continue;
        }
        // Copied into a string that the lambda owns, so the handler compares text and not
        // pointers.
        std::string n(name);
        center.addObserver(this, n, nullptr, [this, n](const KsNotification& note) {
            if (n == VXPatchDidStartRenderingNotification)
                __patchStarted(note);
            else if (n == VXPatchDidActivateNotification || n == VXPatchDidDeactivateNotification)
                __patchActivated(note);
            else
                __patchExecuted(note);
        });
    }
}

void VXPatchView::setVisualizePatchExecution(bool on) {
    // Also keeps a second switch-on from registering the observers twice.
    if (on == visualDebugging_) return;
    observeExecutions(on);
    // A root that is already rendering gets the flag here; one that starts later gets it in
    // __patchStarted.
    if (VXPatch* root = VXFindRootPatch(patch()); root && root->isRendering()) {
        uint32_t flags = root->renderingFlags();
        // The other rendering flags are passed through unchanged, since different users share the
        // same word.
        root->setRenderingFlags(on ? flags | kVisualDebuggingRenderingFlag : flags & ~kVisualDebuggingRenderingFlag);
    }
    visualDebugging_ = on;
    VXPerformanceDebuggingSetShowDirtyRect(on);
    setNeedsDisplay(true);
}

void VXPatchView::__patchStarted(const KsNotification& n) {
    auto* started = ksCast<VXPatch>(n.object());
    // Rendering flags are set on the root, so starts of inner patches are ignored.
    if (!started || started->parentPatch() || !started->isRendering()) return;
    bool inTree = false;
    // Climbs from the shown patch. As the started patch has no parent, a match means it is the
    // root of what this view shows, and other compositions are left alone.
    for (VXPatch* p = patch(); p && !inTree; p = p->parentPatch()) inTree = p == started;
    if (!inTree) return;
    started->setRenderingFlags(started->renderingFlags() | kVisualDebuggingRenderingFlag);
    // View work belongs to the main thread, whichever thread renders.
    Ref<VXPatchView> self(this);
    KsRunLoop::main().perform([self] { self->setNeedsDisplay(true); });
}

// Paints before returning instead of waiting for the next pass of the run loop. flashPatch depends
// on this, as it takes the colour away again straight afterwards.
void VXPatchView::redrawNow(DyRect rect) {
    if (rect.size.width <= 0 || rect.size.height <= 0) return;
    setNeedsDisplayInRect(rect);
    if (window()) window()->displayIfNeeded();
}

void VXPatchView::__patchActivated(const KsNotification& n) {
    auto* p = ksCast<VXPatch>(n.object());
    if (!p) return;
    // Both references are held by the closure, so view and patch survive until the main thread
    // gets to the work.
    Ref<VXPatchView> self(this);
    Ref<VXPatch> hold(p);
    auto work = [self, hold] {
        // Checked when the work runs, not when it is queued, because the view may have moved to
        // another graph in between.
        if (self->graph() && hold->graph() == self->graph()) self->redrawNow(self->boundsForNode(hold.get()));
    };
    // The view and the patch's user info are the main thread's; a rendering thread hands over.
    if (KsThread::isMainThread())
        work();
    else
        KsRunLoop::main().perform(work);
}

void VXPatchView::__patchExecuted(const KsNotification& n) {
    auto* p = ksCast<VXPatch>(n.object());
    if (!p) return;
    // Two notifications lead here, so anything other than a completed execution is a failure. It
    // is worked out now because the closure carries the flag and not the notification.
    const bool failed = n.name() != VXPatchDidExecuteNotification;
    if (KsThread::isMainThread()) {
        flashPatch(p, failed);
        return;
    }
    Ref<VXPatchView> self(this);
    Ref<VXPatch> hold(p);
    KsRunLoop::main().perform([self, hold, failed] { self->flashPatch(hold.get(), failed); });
}

void VXPatchView::flashPatch(VXPatch* p, bool failed) {
    // Only patches directly in the shown graph flash.
    if (!graph() || p->graph() != graph()) return;
    DyRect b = boundsForNode(p);
    Ref<DyColor> color = failed ? VXPatchActor::failureFlashColor() : VXPatchActor::executionFlashColor();
    // The colour is present just for the immediate redraw: set, painted, removed. It stays on the
    // screen until the area is painted again, which the timer sees to.
    p->userInfo().set(".overlayColor", KsValue(color));
    redrawNow(b);
    p->userInfo().remove(".overlayColor");
    Ref<VXPatchView> self(this);
    // Fires once. The bounds are copied, so the area that was coloured is repainted even if the
    // patch has since moved or been removed, and the closure's reference keeps the view alive
    // until then.
    Ref<KsTimer> timer = KsTimer::make(KsClock::absoluteTime() + kFlashDuration, 0, false,
                                       [self, b](KsTimer*) { self->__redrawBounds(b); });
    KsRunLoop::main().addTimer(timer, KsDefaultRunLoopMode);
}

void VXPatchView::__redrawBounds(DyRect bounds) { redrawNow(bounds); }

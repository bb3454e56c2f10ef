// Whatever another program left on the general pasteboard, pasted into a graph view, and then
// dropped on it from the drag pasteboard. The first byte chooses which types are offered and, by
// its top bit, a patch in safe mode as the graph; every offered type carries the rest of the
// input. A paste or a drop either adds nodes (only they are selected afterwards) or changes
// nothing, a graph in safe mode never holds a class that is not safe, and duplicating the result
// leaves the general pasteboard as it was. Never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "editor/GFGraphView.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsPasteboard.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

// Pasted nodes may carry font names that the node actors look up; the font libraries keep their
// caches until the process ends, so only stacks through them are passed over. The sanitizer
// runtime looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return vxfuzz::kTextLibraryLeaks;
}

namespace {

using NodeSet = std::unordered_set<const GFNode*>;

NodeSet nodesOf(GFGraph* graph) {
    NodeSet out;
    for (GFNode* node : graph->nodes()) out.insert(node);
    return out;
}

// After a change that did not raise: either nothing was added, or exactly the added nodes are
// selected.
void checkAdded(GFGraph* graph, const NodeSet& before) {
    bool added = graph->nodes().size() != before.size();
    for (GFNode* node : graph->nodes())
        if (added && node->userInfo().contains(".selected") == bool(before.count(node))) std::abort();
}

// Every node of a graph in safe mode, at any depth, is of a safe class.
void checkSafe(GFGraph* graph) {
    for (GFNode* node : graph->nodes()) {
        const VXPatchClassRecord* record = VXPatchClassRecord::of(node->ksClass());
        if (!record || !record->isSafe()) std::abort();
        if (auto* inner = ksCast<GFGraph>(node)) checkSafe(inner);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        VXPatchRegistry::patchManager();
        GFSetAlertFunction([](const std::string&, const std::string&, const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    static const char* const offered[] = {
        "GFNodes", "GFNode_Archived", "GFNodeName", KsPasteboardTypeTIFF, KsPasteboardTypeString, KsPasteboardTypePDF};
    std::vector<std::string> types;
    for (size_t i = 0; i < std::size(offered); ++i)
        if (data[0] & (1u << i)) types.emplace_back(offered[i]);
    KsPasteboard* general = KsPasteboard::generalPasteboard();
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("graph_pasteboard.drag");
    for (KsPasteboard* board : {general, drag}) {
        board->declareTypes(types, nullptr);
        for (const std::string& type : types) board->setData(KsBytes(data + 1, data + size), type);
    }

    const bool safeMode = data[0] & 0x80;
    Ref<GFGraph> graph;
    if (safeMode) {
        Ref<VXPatch> patch = GFNode::make<VXPatch>();
        patch->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
        graph = patch;
    } else {
        graph = GFNode::make<GFGraph>();
    }
    Ref<GFGraphView> view = GFGraphView::make(DyRect{{0, 0}, {400, 300}});
    view->setGraph(graph.get());
    Ref<GFGraph> inner = safeMode ? Ref<GFGraph>(GFNode::make<VXPatch>()) : GFNode::make<GFGraph>();
    inner->userInfo().set(".selected", KsValue::null());
    graph->addNode(inner.get());
    NodeSet before = nodesOf(graph.get());
    try {
        view->performAction("paste:", nullptr);
    } catch (const KsException&) {
        if (graph->nodes().size() != before.size()) std::abort();
        if (!inner->userInfo().contains(".selected")) std::abort();
        view->setGraph(nullptr);
        return 0;
    }
    checkAdded(graph.get(), before);
    if (safeMode) checkSafe(graph.get());
    int64_t count = general->changeCount();
    try {
        view->performAction("duplicate:", nullptr);
    } catch (const KsException&) {
    }
    if (general->changeCount() != count) std::abort();

    before = nodesOf(graph.get());
    Ref<KsDraggingInfo> info = makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, DyPoint{120, 80});
    info->setDraggedImage(DyPoint{100, 100}, DySize{40, 40});
    view->draggingEntered(info.get());
    view->draggingUpdated(info.get());
    try {
        bool dropped = view->performDragOperation(info.get());
        if (!dropped && graph->nodes().size() != before.size()) std::abort();
        checkAdded(graph.get(), before);
        if (safeMode) checkSafe(graph.get());
    } catch (const KsException&) {
        if (graph->nodes().size() != before.size()) std::abort();
    }
    view->setGraph(nullptr);
    return 0;
}

// Selection states as pasteboards and drags carry them: a keyed archive with the state under
// "state". Reading one into a graph view either adds nodes (all of them selected afterwards, the
// rest deselected) or raises with the graph as it was. Only plain property-list values and nodes
// of registered classes come out of it. Never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "editor/GFGraphView.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

// Nodes read from a state may carry font names that the node actors look up; the font libraries
// (fontconfig, pango over GLib, harfbuzz, freetype) keep their caches until the process ends. Only
// stacks through those libraries are passed over; the sanitizer runtime looks this function up by
// name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return vxfuzz::kTextLibraryLeaks;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<GFGraphView> view = GFGraphView::make(DyRect{{0, 0}, {400, 300}});
    view->setGraph(graph.get());
    Ref<GFGraph> inner = GFNode::make<GFGraph>();
    inner->userInfo().set(".selected", KsValue::null());
    graph->addNode(inner.get());
    std::unordered_set<const GFNode*> before;
    for (GFNode* node : graph->nodes()) before.insert(node);
    try {
        view->_readSelectionFromArchive(std::span<const uint8_t>(data, size), DyPoint{10, 20});
    } catch (const KsException&) {
        if (graph->nodes().size() != before.size()) std::abort();
        if (!inner->userInfo().contains(".selected")) std::abort();
        view->setGraph(nullptr);
        return 0;
    }
    for (GFNode* node : graph->nodes())
        if (node->userInfo().contains(".selected") == bool(before.count(node))) std::abort();
    view->maxBounds();
    view->setGraph(nullptr);
    return 0;
}

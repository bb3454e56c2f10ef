// Archived editor views from outside: the first byte chooses the node library or the graph editor
// view, the rest is the keyed archive. Decoding builds a usable view or raises; a library keeps one
// column per string key, in order, and lists only registered names. Never a crash or a hang.
#include <cstdint>
#include <cstdlib>

#include "editor/GFGraphEditorView.h"
#include "editor/GFNodeManagerView.h"
#include "fuzz/FuzzSupport.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

// Node attributes and the views may look fonts up; the font libraries keep their caches until the
// process ends, so only stacks through them are passed over. Exported for the sanitizer runtime.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return vxfuzz::kTextLibraryLeaks;
}

namespace {
GFNodeManager* library() {
    static Ref<GFNodeManager> m = [] {
        Ref<GFNodeManager> made = GFNodeManager::makeWithNamespace("GFFuzzLibrary");
        const char* names[] = {"blur", "crop", "mix"};
        for (const char* n : names) {
            KsDictionary a{{"name", KsValue(n)}, {"description", KsValue("about")}};
            made->registerNodeWithName(
                n, GFNode::staticClass(), [](const KsValue&) { return Ref<GFNode>(GFNode::make<GFNode>()); },
                [a](const KsValue&) { return std::optional<KsDictionary>(a); }, KsValue());
        }
        return made;
    }();
    return m.get();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        KsKeyedUnarchiver::setFailureLogger([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    library();
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(std::span<const uint8_t>(data + 1, size - 1));
    if (!unarchiver) return 0;
    try {
        if (data[0] & 1) {
            Ref<GFGraphEditorView> editor = GFGraphEditorView::makeWithCoder(*unarchiver);
            if (!editor->graphView() || editor->graphView()->_graphEditor() != editor.get()) std::abort();
            Ref<GFGraph> graph = GFNode::make<GFGraph>();
            editor->setGraph(graph.get());
            editor->setGraph(nullptr);
        } else {
            Ref<GFNodeManagerView> view = GFNodeManagerView::makeWithCoder(*unarchiver);
            for (const std::string& name : view->nodeNames())
                if (!library()->isNodeRegisteredWithName(name)) std::abort();
            view->setFilterString("b");
            view->setFilterString(std::nullopt);
        }
    } catch (const KsException&) {
    }
    return 0;
}

/*
 * Checks how the graph canvas moves nodes through pasteboards: copy, cut, paste, duplicate, drags
 * in and out, and the menu state and undo steps that go with them. Commands are sent by action
 * name, then the tests read the graph, the selection marks and the posted notifications. Copy and
 * paste use the general pasteboard, duplicate an internal one, and drags their own. What arrives
 * may be a whole selection, a single archived node, a picture or, for drops, a class name.
 * Pasteboards outlive a test, so SetUp empties the general and the internal one first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "graph/GFNodeManager.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/editor/GFCanvasTestFixture.h"
#include "tests/editor/VXPatchEditorTestSupport.h"

namespace gf_graph_view_clipboard_test {

class ClippedNode : public GFNode {
    GF_NODE_CLASS(ClippedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(ClippedNode)

// A node class that no node registry lists.
class UnlistedNode : public GFNode {
    GF_NODE_CLASS(UnlistedNode, GFNode)
};
GF_REGISTER_NODE_CLASS(UnlistedNode)

// A patch class that is not safe, counting the instances made of it.
class CountedUnsafe : public VXPatch {
    VX_PATCH_CLASS(CountedUnsafe, VXPatch)
public:
    CountedUnsafe() { ++made; }
    // Raised by each constructor call, so a test can tell a class that was refused before being
    // made from one that was made and thrown away. It has to be reset after the test's own
    // instances exist.
    static inline int made = 0;
};
VX_REGISTER_PATCH_CLASS(CountedUnsafe)

KsBytes bytesOf(const std::string& text) { return KsBytes(text.begin(), text.end()); }
KsBytes archiveOf(const KsValue& root) { return *KsKeyedArchiver::archivedDataWithRootObject(root); }

// An uncompressed 8-bit grey little-endian TIFF whose header declares width × height pixels and
// holds none of them.
KsBytes tiffDeclaring(uint32_t width, uint32_t height) {
    // The length does not depend on the declared size: 8 bytes of header, 2 for the entry count,
    // nine entries of 12 and 4 closing bytes make 122.
    KsBytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&out](uint64_t value, int bytes) {
        // Writes the lowest byte first: put(300, 2) adds 44 and then 1.
        for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
    };
    // The product of width and height has to fit 32 bits; 40000 by 40000 gives 1,600,000,000,
    // which does.
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                   {259, 3, 1},     {262, 3, 1},      {273, 4, 200},
                   {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
    put(std::size(entries), 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        put(e.value, 4);
    }
    put(0, 4);
    return out;
}

class Clipboard : public GFCanvasTest {
protected:
    static void SetUpTestSuite() {
        // A static local, so the class is registered once and the manager stays alive until the
        // process ends.
        static Ref<GFNodeManager> manager = [] {
            Ref<GFNodeManager> m = GFNodeManager::makeWithNamespace("GFGraphViewClipboardTest");
            m->registerNodeWithClass(ClippedNode::staticClass());
            return m;
        }();
    }
    void SetUp() override {
        GFCanvasTest::SetUp();
        // Declaring no types empties a pasteboard; without this a test would see what an earlier
        // one copied.
        general()->declareTypes({}, nullptr);
        KsPasteboard::pasteboardWithName(GFInternalPasteboardName)->declareTypes({}, nullptr);
    }
    static KsPasteboard* general() { return KsPasteboard::generalPasteboard(); }
    GFNode* addNode(DyPoint at, bool select, bool protectedNode = false) {
        GFNode* node = addNodeOf<ClippedNode>(at, select);
        if (protectedNode) node->userInfo().set(".protectedFromDelete", KsValue(true));
        return node;
    }
    // Returns nodes in the graph's order, which the paste tests use to pair copies with their
    // originals.
    std::vector<GFNode*> selected() {
        std::vector<GFNode*> out;
        for (GFNode* node : graph->nodes())
            if (node->userInfo().contains(".selected")) out.push_back(node);
        return out;
    }
};

TEST_F(Clipboard, PastedNodesLandOnTheCopiedOnesShiftedByTheScrollSinceTheCopy) {
    struct Case {
        const char* name;
        DySize scroll;
    } cases[] = {{"no scrolling", {0, 0}}, {"scrolled right by 100", {100, 0}}, {"scrolled down by 40", {0, 40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own graph, so node counts start from zero.
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        GFNode* a = addNode({200, 200}, true);
        GFNode* b = addNode({300, 250}, true);
        addNode({250, 350}, false);
        view->performAction("copy:", nullptr);
        ASSERT_NE(general()->dataForType("GFNodes"), nullptr);
        EXPECT_EQ(general()->owner(), view.get());
        DyPoint centre = view->_centerPoint();
        view->_setCenterPoint(DyPoint{centre.x + c.scroll.width, centre.y + c.scroll.height});
        // Read back from the view and compared, because the later sums hold only if the canvas
        // really scrolled the full distance.
        DySize moved{view->_centerPoint().x - centre.x, view->_centerPoint().y - centre.y};
        EXPECT_DOUBLE_EQ(moved.width, c.scroll.width);
        EXPECT_DOUBLE_EQ(moved.height, c.scroll.height);
        selectionPosts = 0;
        view->performAction("paste:", nullptr);
        ASSERT_EQ(graph->nodes().size(), 5u);
        std::vector<GFNode*> pasted = selected();
        ASSERT_EQ(pasted.size(), 2u);
        EXPECT_NE(pasted[0], a);
        EXPECT_NE(pasted[1], b);
        // A copy lands where its original is plus the scroll: with 100 to the right, the copy of
        // the node at x 200 comes to x 300.
        std::vector<DyPoint> want{positionOf(a), positionOf(b)};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_DOUBLE_EQ(positionOf(pasted[i]).x, want[i].x + c.scroll.width);
            EXPECT_DOUBLE_EQ(positionOf(pasted[i]).y, want[i].y + c.scroll.height);
        }
        EXPECT_GE(selectionPosts, 1);
    }
}

TEST_F(Clipboard, DuplicateCopiesTheSelectionInPlaceAndLeavesTheGeneralPasteboardAlone) {
    addNode({120, 80}, false);
    // Puts a first selection on the general pasteboard, whose bytes and change count must come
    // through the duplicate unaltered.
    view->performAction("selectAll:", nullptr);
    view->performAction("copy:", nullptr);
    KsBytes copied = *general()->dataForType("GFNodes");
    int64_t count = general()->changeCount();
    // Takes the copied node away, so that the four nodes at the end are two originals and two
    // copies.
    graph->removeNode(graph->nodes()[0]);
    GFNode* a = addNode({220, 180}, true);
    GFNode* b = addNode({260, 190}, true);
    view->performAction("duplicate:", nullptr);
    EXPECT_EQ(general()->changeCount(), count);
    EXPECT_EQ(*general()->dataForType("GFNodes"), copied);
    EXPECT_NE(KsPasteboard::pasteboardWithName(GFInternalPasteboardName)->dataForType("GFNodes"), nullptr);
    ASSERT_EQ(graph->nodes().size(), 4u);
    std::vector<GFNode*> copies = selected();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_FALSE(a->userInfo().contains(".selected"));
    EXPECT_FALSE(b->userInfo().contains(".selected"));
    EXPECT_DOUBLE_EQ(positionOf(copies[0]).x, positionOf(a).x);
    EXPECT_DOUBLE_EQ(positionOf(copies[1]).y, positionOf(b).y);
}

TEST_F(Clipboard, CutCopiesThenDeletesTheUnprotectedSelectionAndPostsOnlyWithASelection) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, bool>> nodes;  // selected, protected
        size_t left;
        int posts;
    } cases[] = {
        {"nothing selected", {{false, false}, {false, false}}, 2, 0},
        {"a protected node stays", {{true, true}, {true, false}, {false, false}}, 2, 1},
        {"everything selected", {{true, false}, {true, false}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        double x = 100;
        // x is raised before use, so the nodes stand at 160, 220 and 280.
        for (auto [select, protect] : c.nodes) addNode({x += 60, 100}, select, protect);
        selectionPosts = 0;
        view->performAction("cut:", nullptr);
        EXPECT_EQ(graph->nodes().size(), c.left);
        EXPECT_EQ(selectionPosts, c.posts);
        // Holds for the first case too: SetUp emptied the pasteboard, so a cut with nothing
        // selected still writes an archive.
        ASSERT_NE(general()->dataForType("GFNodes"), nullptr);
    }
    // What was cut last comes back on paste.
    view->performAction("paste:", nullptr);
    EXPECT_EQ(graph->nodes().size(), 2u);
    EXPECT_EQ(selected().size(), 2u);
}

TEST_F(Clipboard, PasteTakesOnlyTheNodeArchiveAndRefusesABadOneWithTheGraphUnchanged) {
    GFNode* kept = addNode({150, 150}, true);
    // A selection state whose values nest deeper than the reader takes.
    KsValue deep = KsValue(KsArray{});
    // Runs kMaxSelectionStateDepth + 1 times around an array that is there already, so the nesting
    // passes the cap.
    for (int i = 0; i <= GFGraphView::kMaxSelectionStateDepth; ++i) deep = KsValue(KsArray{deep});
    KsDictionary nested{{"GFGraphView-Position", KsValue("{10, 10}")}, {"nodes", deep}};
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    archiver->encodeObject(KsValue(nested), "state");
    struct Case {
        const char* name;
        std::vector<std::string> types;
        KsBytes data;
        bool raises;
    } cases[] = {
        {"an empty pasteboard", {}, {}, false},
        {"text only", {KsPasteboardTypeString}, bytesOf("hello"), false},
        {"a node archive of garbage", {"GFNodes"}, bytesOf("bplist00 not really"), true},
        {"a node archive without data", {"GFNodes"}, {}, true},
        {"a node archive over the size cap", {"GFNodes"}, KsBytes(GFGraphView::kMaxSelectionArchiveBytes + 1, 0), true},
        {"a state nested past the depth cap", {"GFNodes"}, *archiver->encodedData(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type is declared even for a case without data, which is how an announced but empty
        // archive comes about; setData is skipped then.
        general()->declareTypes(c.types, nullptr);
        if (!c.types.empty() && !c.data.empty()) general()->setData(c.data, c.types[0]);
        // A node archive that cannot be read raises, while a pasteboard without one is passed over
        // in silence.
        if (c.raises)
            EXPECT_THROW(view->performAction("paste:", nullptr), KsException);
        else
            view->performAction("paste:", nullptr);
        // Whatever the pasteboard held, no node is added and the old selection is still in place.
        ASSERT_EQ(graph->nodes().size(), 1u);
        EXPECT_EQ(graph->nodes()[0], kept);
        EXPECT_TRUE(kept->userInfo().contains(".selected"));
    }
}

TEST_F(Clipboard, SelectAllSelectsEveryNodeAndPostsNothingForAnEmptyGraph) {
    view->performAction("selectAll:", nullptr);
    EXPECT_EQ(selectionPosts, 0);
    addNode({100, 100}, false);
    addNode({200, 100}, true);
    addNode({300, 100}, false);
    view->performAction("selectAll:", nullptr);
    // One post for the whole command, although one of the three nodes was selected before.
    EXPECT_EQ(selectionPosts, 1);
    EXPECT_EQ(selected().size(), 3u);
}

TEST_F(Clipboard, MenuItemsAreEnabledByTheSelectionThePasteboardAndTheUndoStack) {
    // Builds a throwaway item, as validation looks at its action and tag.
    auto enabled = [this](const char* action, int64_t tag = 0) {
        Ref<KsMenuItem> item = makeRef<KsMenuItem>("item", action);
        item->setTag(tag);
        return view->validateMenuItem(item.get());
    };
    struct Row {
        const char* action;
        int64_t tag;
        // The expected states for an empty graph, for a graph whose node is not selected and for
        // one whose node is.
        bool empty, unselected, selected;
    } rows[] = {
        {"selectAll:", 0, false, true, true}, {"delete:", 0, false, false, true},    {"copy:", 0, false, false, true},
        {"cut:", 0, false, false, true},      {"duplicate:", 0, false, false, true}, {"fit:", 1003, false, false, true},
        {"zoomIn:", 0, true, true, true},
    };
    // The pointer to member picks the expected column, so one loop serves the three states.
    auto check = [&](bool Row::*column, const char* when) {
        SCOPED_TRACE(when);
        for (const Row& row : rows) EXPECT_EQ(enabled(row.action, row.tag), row.*column) << row.action;
    };
    check(&Row::empty, "an empty graph");
    GFNode* node = addNode({100, 100}, false);
    // Adding the node may have recorded undo steps; they would spoil the undo checks further down.
    undo->removeAllActions();
    check(&Row::unselected, "a node, none selected");
    view->__select(node, nullptr);
    check(&Row::selected, "a selected node");

    EXPECT_FALSE(enabled("paste:"));
    for (const char* type : {KsPasteboardTypeString, "GFNodeName"}) {
        general()->declareTypes({type}, nullptr);
        EXPECT_FALSE(enabled("paste:")) << type;
    }
    // Declaring the type is enough: no data is set, and the string type listed before it does not
    // stand in the way.
    for (const char* type : {"GFNodes", "GFNode_Archived", KsPasteboardTypeTIFF, KsPasteboardTypePDF}) {
        general()->declareTypes({KsPasteboardTypeString, type}, nullptr);
        EXPECT_TRUE(enabled("paste:")) << type;
    }

    EXPECT_FALSE(enabled("undo:"));
    EXPECT_FALSE(enabled("redo:"));
    // Adds the single undo step that the checks below move from undo to redo.
    view->performAction("delete:", nullptr);
    ASSERT_TRUE(graph->nodes().empty());
    EXPECT_TRUE(enabled("undo:"));
    EXPECT_FALSE(enabled("redo:"));
    undo->undo();
    EXPECT_FALSE(enabled("undo:"));
    EXPECT_TRUE(enabled("redo:"));
}

TEST_F(Clipboard, UndoAndRedoRestoreTheGraphAndPostTheSelectionAfterTheGraphsNotifications) {
    addNode({100, 100}, true);
    addNode({200, 100}, false);
    view->performAction("delete:", nullptr);
    ASSERT_EQ(graph->nodes().size(), 1u);
    std::vector<std::string> order;
    // No name is given, so it hears whatever the graph posts. Both observers append to one list,
    // which makes the relative order visible.
    Ref<KsObject> graphToken = KsNotificationCenter::defaultCenter().addObserverForName(
        std::nullopt, graph.get(), [&](const KsNotification& n) { order.push_back("graph:" + n.name()); });
    Ref<KsObject> viewToken = KsNotificationCenter::defaultCenter().addObserverForName(
        GFGraphViewSelectionDidChangeNotification, view.get(),
        [&](const KsNotification&) { order.push_back("selection"); });
    selectionPosts = 0;
    view->performAction("undo:", nullptr);
    EXPECT_EQ(graph->nodes().size(), 2u);
    EXPECT_EQ(selectionPosts, 1);
    ASSERT_FALSE(order.empty());
    // The selection is posted last, so its observers find a graph that is already restored.
    EXPECT_EQ(order.back(), "selection");
    EXPECT_GT(order.size(), 1u) << "the graph reported nothing";
    view->performAction("redo:", nullptr);
    EXPECT_EQ(graph->nodes().size(), 1u);
    EXPECT_EQ(selectionPosts, 2);
    KsNotificationCenter::defaultCenter().removeObserver(graphToken.get());
    KsNotificationCenter::defaultCenter().removeObserver(viewToken.get());
}

// Unlike a bad selection archive, which raises, a bad single node is refused with a beep and adds
// nothing.
TEST_F(Clipboard, AnArchivedNodeIsPastedCentredAtThePastePointAndABadOneBeeps) {
    GFNode* kept = addNode({150, 150}, true);
    Ref<ClippedNode> original = GFNode::make<ClippedNode>();
    original->userInfo().set("name", KsValue("archived"));
    struct Case {
        const char* name;
        KsBytes data;
        bool added;
    } cases[] = {
        {"a registered node", archiveOf(KsValue(Ref<KsObject>(original))), true},
        {"garbage", bytesOf("bplist00 garbage"), false},
        {"a plain value as root", archiveOf(KsValue("ClippedNode")), false},
        {"a node class no registry lists", archiveOf(KsValue(Ref<KsObject>(GFNode::make<UnlistedNode>()))), false},
        {"more than the size cap", KsBytes(GFGraphView::kMaxSelectionArchiveBytes + 1, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        general()->declareTypes({"GFNode_Archived"}, nullptr);
        general()->setData(c.data, "GFNode_Archived");
        const uint64_t beeps = KsApplication::shared()->beepCount();
        // Read in each pass, since an added node stays in the graph for the cases after it.
        const size_t before = graph->nodes().size();
        view->performAction("paste:", nullptr);
        EXPECT_EQ(KsApplication::shared()->beepCount() - beeps, c.added ? 0u : 1u);
        ASSERT_EQ(graph->nodes().size(), before + (c.added ? 1 : 0));
        if (!c.added) continue;
        GFNode* pasted = graph->nodes().back();
        EXPECT_TRUE(ksCast<ClippedNode>(pasted));
        EXPECT_EQ(*pasted->userInfo().findString("name"), "archived");
        EXPECT_EQ(selected(), std::vector<GFNode*>{pasted});
        EXPECT_FALSE(kept->userInfo().contains(".selected"));
        const DySize size = view->_sizeForNode(pasted);
        const DyPoint p = view->_pastePoint();
        // The centre of the node goes to the paste point and the corner is cut to whole units: a
        // node 101 wide pasted at x 300 gives 249.5, stored as 249.
        EXPECT_EQ(positionOf(pasted).x, std::trunc(p.x - size.width / 2));
        EXPECT_EQ(positionOf(pasted).y, std::trunc(p.y - size.height / 2));
    }
}

TEST_F(Clipboard, PicturesArePastedAsAnImageLoaderPreferringPDF) {
    const KsBytes pdf = bytesOf("%PDF-1.4 page"), tiff = bytesOf("II*\0 picture");
    struct Case {
        const char* name;
        bool withPDF, withTIFF;
        const KsBytes* want;
    } cases[] = {
        {"PDF and TIFF", true, true, &pdf}, {"TIFF only", false, true, &tiff}, {"PDF only", true, false, &pdf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        std::vector<std::string> types;
        // TIFF is declared first, so choosing PDF cannot be an effect of the order.
        if (c.withTIFF) types.push_back(KsPasteboardTypeTIFF);
        if (c.withPDF) types.push_back(KsPasteboardTypePDF);
        general()->declareTypes(types, nullptr);
        if (c.withTIFF) general()->setData(tiff, KsPasteboardTypeTIFF);
        if (c.withPDF) general()->setData(pdf, KsPasteboardTypePDF);
        view->performAction("paste:", nullptr);
        ASSERT_EQ(graph->nodes().size(), 1u);
        auto* loader = ksCast<VXImageLoader>(graph->nodes()[0]);
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(loader->imageData());
        // The loader gets the pasteboard's bytes unaltered, and the paste goes through although
        // they hold no real picture.
        EXPECT_EQ(*loader->imageData(), *c.want);
        EXPECT_TRUE(loader->userInfo().contains(".selected"));
    }

    // A picture whose header declares more pixels than the image layer takes is pasted as it came;
    // decoding it gives the image layer's error, not an allocation of its size.
    const KsBytes huge = tiffDeclaring(40000, 40000);
    graph = GFNode::make<GFGraph>();
    view->setGraph(graph.get());
    general()->declareTypes({KsPasteboardTypeTIFF}, nullptr);
    general()->setData(huge, KsPasteboardTypeTIFF);
    view->performAction("paste:", nullptr);
    ASSERT_EQ(graph->nodes().size(), 1u);
    auto* loader = ksCast<VXImageLoader>(graph->nodes()[0]);
    ASSERT_TRUE(loader && loader->imageData());
    EXPECT_EQ(*loader->imageData(), huge);
    Ref<KsError> error;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(*loader->imageData(), &error);
    // The refusal may come when the source is made or when the image is; both write to the same
    // error, so either way it is checked below.
    if (source) {
        EXPECT_FALSE(DyImageSourceCreateImageAtIndex(source.get(), 0, {}, &error));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kDyImageErrorTooLarge);
}

TEST_F(Clipboard, DropsAddNodesByNameArchiveOrSelectionAtTheDropPoint) {
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("GFGraphViewClipboardTest.drag");
    const DyPoint drop{260, 210};
    // Drag positions are given in window coordinates, so the drop point and the picture's corner
    // are converted from the canvas here.
    auto info = [&](DyPoint imageCorner = {}, DySize imageSize = {}) {
        Ref<KsDraggingInfo> i =
            makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, view->convertPointToView(drop, nullptr));
        i->setDraggedImage(view->convertPointToView(imageCorner, nullptr), imageSize);
        return i;
    };
    struct Case {
        const char* name;
        std::string type;
        KsBytes data;
        // The replies on entering and on moving can differ: an archived node or text is answered
        // with none at first and with copy afterwards. The drop itself has the last word, as an
        // unknown name is answered with copy and still refused.
        uint64_t entered, updated;
        bool dropped;
    } cases[] = {
        {"a registered name", "GFNodeName", bytesOf("ClippedNode"), KsDragOperationCopy, KsDragOperationCopy, true},
        {"an unknown name", "GFNodeName", bytesOf("NoSuchNode"), KsDragOperationCopy, KsDragOperationCopy, false},
        {"an archived node", "GFNode_Archived", archiveOf(KsValue(Ref<KsObject>(GFNode::make<ClippedNode>()))),
         KsDragOperationNone, KsDragOperationCopy, true},
        {"text", KsPasteboardTypeString, bytesOf("ClippedNode"), KsDragOperationNone, KsDragOperationCopy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        // Cleared so that the check below proves the drop made the canvas first responder, which
        // happens only if it succeeds.
        window->makeFirstResponder(nullptr);
        drag->declareTypes({c.type}, nullptr);
        drag->setData(c.data, c.type);
        EXPECT_EQ(view->draggingEntered(info().get()), c.entered);
        EXPECT_EQ(view->draggingUpdated(info().get()), c.updated);
        EXPECT_EQ(view->performDragOperation(info().get()), c.dropped);
        ASSERT_EQ(graph->nodes().size(), c.dropped ? 1u : 0u);
        EXPECT_EQ(window->firstResponder() == view.get(), c.dropped);
        if (!c.dropped) continue;
        GFNode* node = graph->nodes()[0];
        const DySize size = view->_sizeForNode(node);
        EXPECT_EQ(positionOf(node).x, std::trunc(drop.x - size.width / 2));
        EXPECT_EQ(positionOf(node).y, std::trunc(drop.y - size.height / 2));
        EXPECT_EQ(selected(), std::vector<GFNode*>{node});
    }

    // Dragged nodes: their picture, grown by 10, must stay inside the canvas.
    graph = GFNode::make<GFGraph>();
    view->setGraph(graph.get());
    GFNode* a = addNode({100, 100}, true);
    // The selection is written as grabbed at (100, 100). Dropped at (260, 210) it moves by (160,
    // 110), so the copy of the node at (100, 100) comes to (260, 210).
    view->_writeSelectionToPasteboard(drag, DyPoint{100, 100});
    const DyRect b = view->bounds();
    EXPECT_EQ(view->draggingEntered(info().get()), KsDragOperationCopy);
    // Grown by 10, a picture 20 from the left edge still has 10 to spare; at 5 it would reach 5
    // past the edge and is refused.
    EXPECT_EQ(view->draggingUpdated(info({b.origin.x + 20, b.origin.y + 80}, {50, 50}).get()), KsDragOperationCopy);
    EXPECT_EQ(view->draggingUpdated(info({b.origin.x + 5, b.origin.y + 80}, {50, 50}).get()), KsDragOperationNone);
    EXPECT_TRUE(view->performDragOperation(info().get()));
    ASSERT_EQ(graph->nodes().size(), 2u);
    GFNode* copy = graph->nodes()[1];
    EXPECT_DOUBLE_EQ(positionOf(copy).x, positionOf(a).x + drop.x - 100);
    EXPECT_DOUBLE_EQ(positionOf(copy).y, positionOf(a).y + drop.y - 100);
}

TEST_F(Clipboard, AnOptionDragCarriesTheSelectionOutToAnotherCanvas) {
    GFNode* a = addNode({100, 100}, true);
    addNode({300, 100}, false);
    Ref<KsWindow> other = KsWindow::make(DyRect{{700, 0}, {400, 400}}, KsTitledWindowMask);
    other->orderFront();
    Ref<GFGraphView> target = GFGraphView::make(DyRect{{0, 0}, {400, 400}});
    other->contentView()->addSubview(target.get());
    Ref<GFGraph> targetGraph = GFNode::make<GFGraph>();
    target->setGraph(targetGraph.get());

    const DyRect b = view->boundsForNode(a);
    // The fractions show that the press point is cut to whole units: for a press at x 110.7 the
    // copy would land at 100 + 200 - 110 = 190.
    const DyPoint press{b.origin.x + 10.7, b.origin.y + 5.2};
    auto event = [](int32_t type, KsWindow* w, DyPoint base) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, base, 0, 1);
        // The window goes with the event because each point is in that window's own coordinates.
        e->setWindow(w);
        return e;
    };
    const DyPoint drop = target->convertPointToView(DyPoint{200, 150}, nullptr);
    // Queued before the press, because trackMouse() takes the events of the drag from the
    // application queue until the button goes up; the press itself is passed in directly.
    KsApplication::shared()->postEvent(event(KsLeftMouseDragged, window.get(), DyPoint{300, 300}).get());
    KsApplication::shared()->postEvent(event(KsLeftMouseDragged, other.get(), drop).get());
    KsApplication::shared()->postEvent(event(KsLeftMouseUp, other.get(), drop).get());
    Ref<KsEvent> down = event(KsLeftMouseDown, window.get(), view->convertPointToView(press, nullptr));
    down->setModifierFlags(KsAlternateKeyMask);
    EXPECT_TRUE(view->trackMouse(down.get()));
    // An empty queue shows that the tracking ran through to the mouse-up event.
    EXPECT_EQ(KsApplication::shared()->queuedEventCount(), 0u);

    // The source keeps its nodes; the drag carried the selection from the press point.
    EXPECT_EQ(graph->nodes().size(), 2u);
    EXPECT_EQ(positionOf(a), (DyPoint{100, 100}));
    KsPasteboard* drag = KsPasteboard::pasteboardWithName(KsDragPasteboardName);
    EXPECT_EQ(drag->owner(), view.get());
    ASSERT_EQ(targetGraph->nodes().size(), 1u);
    GFNode* copy = targetGraph->nodes()[0];
    EXPECT_DOUBLE_EQ(positionOf(copy).x, 100 + 200 - std::trunc(press.x));
    EXPECT_DOUBLE_EQ(positionOf(copy).y, 100 + 150 - std::trunc(press.y));
    EXPECT_TRUE(copy->userInfo().contains(".selected"));
    target->setGraph(nullptr);
    other->close();
}

TEST_F(Clipboard, AGraphInSafeModeTakesOnlySafeClassesFromPastedAndDroppedSelections) {
    using vx_patch_editor_test::TestProcessor;
    using vx_patch_editor_test::TestUnsafe;
    vx_patch_editor_test::registerTestPatches();
    // The selection of a graph outside safe mode holds a safe and an unsafe patch.
    Ref<VXPatch> source = GFNode::make<VXPatch>();
    view->setGraph(source.get());
    addNodeOf<TestProcessor>({100, 100}, true, source.get());
    addNodeOf<TestUnsafe>({300, 100}, true, source.get());
    // The same two patches go to the general pasteboard and to the drag one, for the paste and the
    // drop cases.
    view->performAction("copy:", nullptr);
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("GFGraphViewClipboardTest.drag");
    view->_writeSelectionToPasteboard(drag, DyPoint{200, 100});

    // Static, so the alert function can count without capturing anything.
    static int alerts;
    GFSetAlertFunction([](const std::string&, const std::string&, const std::string&) { ++alerts; });
    struct Case {
        const char* name;
        bool safeMode, drop;
        size_t processors, unsafe;
    } cases[] = {
        {"a paste outside safe mode", false, false, 1, 1},
        {"a paste in safe mode", true, false, 1, 0},
        {"a drop in safe mode", true, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXPatch> target = GFNode::make<VXPatch>();
        if (c.safeMode) target->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
        view->setGraph(target.get());
        alerts = 0;
        if (c.drop) {
            Ref<KsDraggingInfo> info =
                makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, view->convertPointToView({250, 250}, nullptr));
            // A drop counts as done even when part of the selection was left out.
            EXPECT_TRUE(view->performDragOperation(info.get()));
        } else {
            view->performAction("paste:", nullptr);
        }
        size_t processors = 0, unsafe = 0;
        for (GFNode* node : target->nodes()) {
            // Adds 1 when the cast succeeds and 0 otherwise.
            processors += ksCast<TestProcessor>(node) != nullptr;
            unsafe += ksCast<TestUnsafe>(node) != nullptr;
        }
        EXPECT_EQ(processors, c.processors);
        EXPECT_EQ(unsafe, c.unsafe);
        EXPECT_EQ(alerts, c.unsafe == 0 ? 1 : 0) << "a partial read tells the user";
        // Later loads are not held to safe mode.
        EXPECT_EQ(SafeModeLevel(), 0u);
        // The canvas lets go of the graph before this pass's local reference ends.
        view->setGraph(nullptr);
    }
    GFSetAlertFunction(nullptr);
}

TEST_F(Clipboard, EachCommandThatChangesTheGraphIsOneUndoStep) {
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("GFGraphViewClipboardTest.drag");
    auto dropped = [&] {
        Ref<KsDraggingInfo> info =
            makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, view->convertPointToView({250, 250}, nullptr));
        EXPECT_TRUE(view->performDragOperation(info.get()));
    };
    struct Case {
        const char* name;
        std::function<void()> command;
        // Counted from three nodes, two of them selected: a cut leaves 1, the other commands add 2
        // and give 5.
        size_t nodesAfter;
    } cases[] = {
        {"cut", [&] { view->performAction("cut:", nullptr); }, 1},
        {"paste", [&] { view->performAction("paste:", nullptr); }, 5},
        {"duplicate", [&] { view->performAction("duplicate:", nullptr); }, 5},
        {"a dropped selection", dropped, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph = GFNode::make<GFGraph>();
        view->setGraph(graph.get());
        GFNode* a = addNode({100, 100}, true);
        GFNode* b = addNode({300, 150}, true);
        addNode({200, 400}, false);
        view->performAction("copy:", nullptr);
        // Both pasteboards are filled before the undo stack is emptied, so a command finds its
        // source ready and its own step is the first one recorded.
        view->_writeSelectionToPasteboard(drag, DyPoint{200, 100});
        undo->removeAllActions();
        c.command();
        EXPECT_EQ(graph->nodes().size(), c.nodesAfter);
        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        // One undo empties the stack, so the command was recorded as a single step although it
        // touched two nodes.
        EXPECT_FALSE(undo->canUndo());
        ASSERT_EQ(graph->nodes().size(), 3u);
        // Reads through the old pointers, so undoing a cut has to put the same node objects back,
        // not copies of them.
        EXPECT_EQ(positionOf(a), (DyPoint{100, 100}));
        EXPECT_EQ(positionOf(b), (DyPoint{300, 150}));
        undo->redo();
        EXPECT_EQ(graph->nodes().size(), c.nodesAfter);
    }
}

TEST_F(Clipboard, AGraphInSafeModeMakesNoUnsafeClassFromAnArchivedNodeOrADroppedName) {
    // Lists the class with the patch manager, so that safe mode is the only reason left to refuse
    // it.
    VXPatchRegistry::patchManager()->registerNodeWithClass(CountedUnsafe::staticClass());
    // Made up front: building the archive creates an instance, and the counter is set to zero only
    // afterwards, in each case.
    const KsBytes archived = archiveOf(KsValue(Ref<KsObject>(GFNode::make<CountedUnsafe>())));
    KsPasteboard* drag = KsPasteboard::pasteboardWithName("GFGraphViewClipboardTest.drag");
    struct Case {
        const char* name;
        bool safeMode, drop;
    } cases[] = {
        {"an archived node pasted outside safe mode", false, false},
        {"an archived node pasted in safe mode", true, false},
        {"a name dropped outside safe mode", false, true},
        {"a name dropped in safe mode", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXPatch> target = GFNode::make<VXPatch>();
        if (c.safeMode) target->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
        view->setGraph(target.get());
        CountedUnsafe::made = 0;
        const uint64_t beeps = app->beepCount();
        if (c.drop) {
            drag->declareTypes({"GFNodeName"}, nullptr);
            drag->setData(bytesOf("CountedUnsafe"), "GFNodeName");
            Ref<KsDraggingInfo> info =
                makeRef<KsDraggingInfo>(drag, KsDragOperationCopy, view->convertPointToView({250, 250}, nullptr));
            // In safe mode the drop returns false; a refused paste has no result to return and
            // beeps once instead.
            EXPECT_EQ(view->performDragOperation(info.get()), !c.safeMode);
        } else {
            general()->declareTypes({"GFNode_Archived"}, nullptr);
            general()->setData(archived, "GFNode_Archived");
            view->performAction("paste:", nullptr);
            EXPECT_EQ(app->beepCount() - beeps, c.safeMode ? 1u : 0u);
        }
        ASSERT_EQ(target->nodes().size(), c.safeMode ? 0u : 1u);
        if (c.safeMode) {
            EXPECT_EQ(CountedUnsafe::made, 0) << "not even made to be refused";
        } else {
            EXPECT_TRUE(ksCast<CountedUnsafe>(target->nodes()[0]));
        }
        EXPECT_EQ(SafeModeLevel(), 0u);
        view->setGraph(nullptr);
    }
}

}  // namespace gf_graph_view_clipboard_test

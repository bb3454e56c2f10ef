/*
 * Checks the editor view, which holds a graph view inside a scroll view, replaces it when a graph
 * asks for another view class and posts the graph view's notifications again under its own names.
 * The fixture records what the editor posts in order, so tests clear that list before the step
 * they look at. Other tests cover size and centre changes, attaching the shared inspector, keyed
 * archives and, without the fixture, which node classes a graph in safe mode takes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/GFGraphEditorInspector.h"
#include "editor/GFGraphEditorView.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/plist/KsArchiver.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "tests/support/Exceptions.h"

namespace gf_graph_editor_view_test {

// Registered with a factory, because the editor knows only the class object the graph returns and
// has to make the view from that.
class CustomGraphView : public GFGraphView {
    KS_DECLARE_CLASS(CustomGraphView)
public:
    CustomGraphView() : GFGraphView(DyRect{}) {}
};
KS_DEFINE_CLASS(CustomGraphView, GFGraphView, ksFactory<CustomGraphView>())

class CustomGraph : public GFGraph {
    GF_NODE_CLASS(CustomGraph, GFGraph)
public:
    KsClass* graphViewClass() const override { return CustomGraphView::staticClass(); }
};
GF_REGISTER_NODE_CLASS(CustomGraph)

// A graph that names a class which is no graph view.
class WrongGraph : public GFGraph {
    GF_NODE_CLASS(WrongGraph, GFGraph)
public:
    KsClass* graphViewClass() const override { return KsView::staticClass(); }
};
GF_REGISTER_NODE_CLASS(WrongGraph)

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {400, 300}}, KsTitledWindowMask);
        editor = GFGraphEditorView::make(DyRect{{0, 0}, {400, 300}});
        window->contentView()->addSubview(editor.get());
        // Observed for this editor only, so posts by the graph view under its own names do not end
        // up in the list.
        for (const char* name :
             {GFGraphEditorViewGraphDidChangeNotification, GFGraphEditorViewContentDidChangeNotification,
              GFGraphEditorViewSelectionDidChangeNotification, GFGraphEditorViewCenterDidChangeNotification})
            tokens.push_back(KsNotificationCenter::defaultCenter().addObserverForName(
                std::string(name), editor.get(), [this](const KsNotification& n) { posted.push_back(n.name()); }));
    }
    void TearDown() override {
        // Removed before setGraph(nullptr), which posts a graph change: the callbacks write to
        // this fixture's list.
        for (auto& t : tokens) KsNotificationCenter::defaultCenter().removeObserver(t.get());
        editor->setGraph(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
    }
    Ref<KsWindow> window;
    Ref<GFGraphEditorView> editor;
    std::vector<Ref<KsObject>> tokens;
    std::vector<std::string> posted;
};

TEST_F(Editor, AGraphThatAsksForItsOwnViewClassSwapsTheViewAndCarriesTheSettings) {
    EXPECT_FALSE(window->isOpaque());
    // Held, to see it let go of the editor once swapped out.
    Ref<GFGraphView> plain(editor->graphView());
    ASSERT_EQ(editor->scrollView()->documentView(), plain.get());
    EXPECT_EQ(plain->_graphEditor(), editor.get());
    KsRGBA grid{1, 0, 0, 1}, background{0, 0, 1, 0.5};
    editor->setGridStep(20);
    editor->setGridColor(&grid);
    editor->setBackgroundColor(&background);
    editor->setTooltipDelay(0.75);
    editor->setDrawsShadows(false);
    // Set to the opposite of what the new view must report below, which shows that this setting is
    // not carried over; the background switch on the next line works the same way.
    editor->setAlignNodes(true);
    plain->setDrawsBackground(false);
    EXPECT_FALSE(editor->isOpaque());

    Ref<GFGraph> first = GFNode::make<GFGraph>(), second = GFNode::make<GFGraph>();
    editor->setGraph(first.get());
    editor->setGraph(first.get());   // shown already: nothing
    editor->setGraph(second.get());  // same view class: the view stays
    EXPECT_EQ(editor->graphView(), plain.get());
    // Three calls give two posts, as setting the graph already shown is silent.
    EXPECT_EQ(posted.size(), 2u);

    Ref<CustomGraph> custom = GFNode::make<CustomGraph>();
    editor->setGraph(custom.get());
    // The swap replaces the view object, so a pointer taken before it must be fetched again.
    GFGraphView* swapped = editor->graphView();
    ASSERT_NE(swapped, plain.get());
    EXPECT_TRUE(swapped->isKindOf<CustomGraphView>());
    EXPECT_EQ(swapped->graph(), custom.get());
    EXPECT_EQ(swapped->gridStep(), 20u);
    EXPECT_EQ(swapped->gridColor(), grid);
    EXPECT_EQ(swapped->backgroundColor(), background);
    EXPECT_EQ(swapped->tooltipDelay(), 0.75);
    EXPECT_FALSE(swapped->drawsShadows());
    EXPECT_FALSE(swapped->alignNodes());  // not carried over
    EXPECT_TRUE(swapped->drawsBackground());
    EXPECT_EQ(plain->_graphEditor(), nullptr);

    // Only the adopted view's notifications are posted again.
    posted.clear();
    // Of these three posts two come through: the old view is no longer observed, though it is
    // still alive here.
    KsNotificationCenter::defaultCenter().post(GFGraphViewContentDidChangeNotification, plain.get());
    KsNotificationCenter::defaultCenter().post(GFGraphViewContentDidChangeNotification, swapped);
    KsNotificationCenter::defaultCenter().post(GFGraphViewSelectionDidChangeNotification, swapped);
    EXPECT_EQ(posted, (std::vector<std::string>{GFGraphEditorViewContentDidChangeNotification,
                                                GFGraphEditorViewSelectionDidChangeNotification}));
    posted.clear();
    editor->setGraph(nullptr);  // detaches, keeps the class
    EXPECT_EQ(editor->graphView(), swapped);
    EXPECT_EQ(editor->graph(), nullptr);
    EXPECT_EQ(posted, std::vector<std::string>{GFGraphEditorViewGraphDidChangeNotification});
}

TEST_F(Editor, AGraphNamingANonGraphViewClassIsRefused) {
    Ref<GFGraph> first = GFNode::make<GFGraph>();
    editor->setGraph(first.get());
    GFGraphView* view = editor->graphView();
    Ref<WrongGraph> wrong = GFNode::make<WrongGraph>();
    // The class is checked before anything changes, so after the exception the editor still has
    // its view and its graph.
    EXPECT_EQ(vxtest::reasonOf([&] { editor->setGraph(wrong.get()); }),
              "-[GFGraphEditorView setGraph:]: KsView is not a subclass of GFGraphView");
    EXPECT_EQ(editor->graphView(), view);
    EXPECT_EQ(editor->graph(), first.get());
}

TEST_F(Editor, CentreAndSizeChangeOnlyForRealChanges) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    editor->setGraph(graph.get());
    // Larger than the 400 by 300 frame, which leaves room for the scroll by 300 below.
    editor->setEditorSize(DySize{2000, 2000});
    ASSERT_EQ(editor->editorSize(), (DySize{2000, 2000}));
    // One side of zero or less refuses the whole size; the valid 100 beside it is not applied
    // either.
    for (DySize bad : {DySize{0, 100}, DySize{100, -1}}) {
        editor->setEditorSize(bad);
        EXPECT_EQ(editor->editorSize(), (DySize{2000, 2000}));
    }
    posted.clear();
    DyPoint centre = editor->editorCenter();
    editor->setEditorCenter(centre);
    editor->setEditorCenter(DyPoint{centre.x + 2, centre.y});  // within 3 units: no scroll
    EXPECT_TRUE(posted.empty());
    editor->setEditorCenter(DyPoint{centre.x + 300, centre.y + 300});
    EXPECT_NE(editor->editorCenter().x, centre.x);
    EXPECT_EQ(posted, std::vector<std::string>{GFGraphEditorViewCenterDidChangeNotification});
}

TEST_F(Editor, ShowingTheInspectorAttachesItToThisEditor) {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    editor->setGraph(graph.get());
    editor->showGraphEditorInspector();
    GFGraphEditorInspector* inspector = GFGraphEditorInspector::sharedInspector();
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->graphEditor(), editor.get());
    EXPECT_EQ(inspector->panes().size(), 1u);  // the graph's own pane
    // The inspector is shared and outlives this editor, so it must not stay attached to it.
    inspector->hide();
    inspector->setGraphEditor(nullptr);
}

TEST_F(Editor, ArchivesHoldTheGraphViewUnderItsOwnKeys) {
    editor->setGridStep(33);
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    editor->encodeWithCoder(*archiver);
    std::optional<KsBytes> data = archiver->encodedData();
    ASSERT_TRUE(data);
    Ref<KsKeyedUnarchiver> unarchiver = KsKeyedUnarchiver::make(*data);
    Ref<GFGraphEditorView> copy = GFGraphEditorView::makeWithCoder(*unarchiver);
    EXPECT_EQ(copy->gridStep(), 33u);
    // The decoded graph view has to point to the editor it was decoded into, not to the one that
    // was encoded.
    EXPECT_EQ(copy->graphView()->_graphEditor(), copy.get());
    Ref<KsArchiver> plain = makeRef<KsArchiver>();
    // An archiver without keys is refused for writing and, below, for reading.
    EXPECT_EQ(vxtest::reasonOf([&] { editor->encodeWithCoder(*plain); }),
              "-[GFGraphEditorView encodeWithCoder:]: Only supports KsKeyedArchiver coders");
    EXPECT_EQ(vxtest::reasonOf([&] { GFGraphEditorView::makeWithCoder(*plain); }),
              "+[GFGraphEditorView initWithCoder:]: Only supports KsKeyedUnarchiver decoders");
}

// A patch class that is not safe, and the check a safe-mode graph applies to dropped names.
class UnsafePatch : public VXPatch {
    VX_PATCH_CLASS(UnsafePatch, VXPatch)
};
VX_REGISTER_PATCH_CLASS(UnsafePatch)

TEST(SafeModeGraphs, TakeOnlySafeNodeClasses) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<UnsafePatch> unsafe = GFNode::make<UnsafePatch>();
    Ref<GFNode> plain = GFNode::make<GFNode>();
    // Without the option, the unsafe class is taken by the same graph that refuses it below.
    EXPECT_TRUE(GFGraphAcceptsNodeClass(root.get(), unsafe.get()));
    root->userInfo().set(".options", KsValue(KsDictionary{{"enableSafeMode", KsValue(true)}}));
    ASSERT_TRUE(root->inSafeMode());
    EXPECT_FALSE(GFGraphAcceptsNodeClass(root.get(), unsafe.get()));
    // A plain GFNode is refused too, not only the unsafe patch.
    EXPECT_FALSE(GFGraphAcceptsNodeClass(root.get(), plain.get()));
    // A plain graph has no safe mode set, so it takes the unsafe patch.
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    EXPECT_TRUE(GFGraphAcceptsNodeClass(graph.get(), unsafe.get()));
}

}  // namespace gf_graph_editor_view_test

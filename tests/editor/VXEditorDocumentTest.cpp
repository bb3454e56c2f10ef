// The editor host's document as a user meets it, headless, on the sample compositions: macros
// opened by a double click, by "Edit Macro" and left through the path bar; one undo after a
// command restoring the composition as it was saved; a save keeping what the file said of itself
// and the names its ports show when it opens again.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "editor/GFGraphView.h"
#include "editor/VXEditorWindow.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPatchView.h"
#include "editor/VXProgrammablePatchView.h"
#include "editor/model/GFNames.h"
#include "graph/VXLocalization.h"
#include "patches/programmable/VXGLSLShader.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "runtime/VXCompositionFile.h"
#include "tests/editor/VXEditorFixture.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "views/VXView.h"

namespace vx_editor_document_test {
namespace {

std::string example(const std::string& name) { return std::string(VX_TEST_SOURCE_DIR) + "/examples/" + name; }

// Each test runs with its own application and opens real documents through open(). Input goes in
// as mouse and key events or as named actions, and saved() gives a form of the composition that
// can be compared before and after a command.
class EditorDocument : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        ASSERT_FALSE(folder.path().empty());
    }
    void TearDown() override {
        // Closing whatever is still open covers tests that stopped early at an ASSERT. The run
        // loop is then drained while the application is still installed, so that work left by the
        // closing does not run after it is gone.
        for (VXEditorDocument* d : VXEditorDocument::openDocuments()) d->window()->close();
        KsRunLoop::current().runUntilIdle();
        KsApplication::setShared(nullptr);
    }
    static Ref<VXEditorDocument> open(const std::string& path) {
        VXEditorWindowOptions options;
        // Nothing plays on opening; a test that needs frames starts the player itself and picks
        // the times.
        options.play = false;
        std::string error;
        Ref<VXEditorDocument> d = VXEditorDocument::makeWithFile(path, options, &error);
        // A failure is recorded here but does not stop the test, and null is returned, so callers
        // still assert on the result.
        EXPECT_TRUE(d) << error;
        return d;
    }
    static VXPatchView* canvas(VXEditorDocument* d) { return dynamic_cast<VXPatchView*>(d->editorView()->graphView()); }
    // A press of `clicks` on the middle of `node` as the window delivers it.
    static void click(VXEditorDocument* d, GFNode* node, int64_t clicks) {
        GFGraphView* view = d->editorView()->graphView();
        DyRect b = view->boundsForNode(node);
        // Events carry window coordinates; a null target view converts the node's middle from the
        // canvas to the window.
        DyPoint at = view->convertPointToView(DyPoint{DyRectGetMidX(b), DyRectGetMidY(b)}, nullptr);
        Ref<KsEvent> up = KsEvent::makeMouse(KsLeftMouseUp, at, 0, clicks);
        up->setWindow(d->window());
        // The release is queued before the press is delivered, so a handler that follows the mouse
        // until it is let go finds the release waiting instead of blocking on an empty queue.
        KsApplication::shared()->postEvent(up.get());
        Ref<KsEvent> down = KsEvent::makeMouse(KsLeftMouseDown, at, 0, clicks);
        down->setWindow(d->window());
        view->mouseDown(down.get());
    }
    static void typeCommandKey(VXEditorDocument* d, char key, bool shift = false) {
        // With Shift the capital is sent along with the Shift flag, as a keyboard would: 'z' is
        // undo, and 'Z' with Command and Shift is redo.
        uint32_t sym = uint32_t(shift ? std::toupper(key) : key);
        Ref<KsEvent> e = KsEvent::makeKeyFromKeysym(
            KsKeyDown, sym, sym, uint64_t(KsCommandKeyMask) | (shift ? uint64_t(KsShiftKeyMask) : 0));
        e->setWindow(d->window());
        // Sent straight to the window, not queued, so the command has run when this returns and
        // the caller can check its effect at once.
        d->window()->sendEvent(e.get());
    }
    // The composition as a save writes it, the root's user info read out of its archive and
    // without where the canvas was scrolled to (which follows the content, not the undo).
    static KsDictionary saved(VXEditorDocument* d) {
        std::optional<KsDictionary> c = VXPatchToComposition(d->rootPatch());
        EXPECT_TRUE(c);
        if (!c) return {};
        // These are copies, so each changed level has to be put back into the one above: user info
        // into state, state into root, root into the composition.
        KsDictionary root = *c->findDict(VXCompositionRootPatchKey);
        KsDictionary state = root.findDict("state") ? *root.findDict("state") : KsDictionary();
        // Replacing the archive by the dictionary read from it makes two saves compare by content.
        // If nothing can be read, the state stays as it was written.
        if (std::optional<KsDictionary> info = detail::userInfoFromState(state, nullptr)) {
            info->remove("scrolling");
            info->remove("zoomFactor");
            state.set("userInfo", KsValue(*info));
        }
        root.set("state", KsValue(state));
        c->set(VXCompositionRootPatchKey, KsValue(root));
        return *c;
    }
    // Searches one level only and returns the first node of that name in node order, or null.
    static GFNode* named(GFGraph* graph, const std::string& name) {
        for (GFNode* n : graph->nodes())
            if (GFNameForNode(n) == name) return n;
        return nullptr;
    }

    vxtest::EditorFixtureFolder folder;
};

// Every sample composition opens laid out: each patch, at every level, has a position of its
// own (a patch without one is put in the middle of the canvas, on top of the others).
TEST(EditorExamples, EveryPatchOfEverySampleHasAPlaceOfItsOwn) {
    // Counted so that an empty or wrong folder fails at the end instead of passing with nothing
    // checked.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VX_TEST_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".vxc") continue;
        ++files;
        const std::string name = entry.path().filename().string();
        std::optional<KsDictionary> file = VXCompositionFromFile(entry.path().string());
        ASSERT_TRUE(file) << name;
        Ref<VXPatch> root = VXPatchFromComposition(&*file);
        ASSERT_TRUE(root) << name;
        // A stack of graphs still to visit, so that nested macros are covered to any depth without
        // recursion.
        std::vector<VXPatch*> graphs{root.get()};
        while (!graphs.empty()) {
            VXPatch* graph = graphs.back();
            graphs.pop_back();
            // Made anew for each graph: patches in different macros may share coordinates, since
            // they are never on the same canvas.
            std::set<std::pair<double, double>> places;
            for (VXPatch* sub : graph->subpatches()) {
                graphs.push_back(sub);
                const KsDictionary* info = sub->_userInfo();
                std::optional<DyPoint> p = GFPointFromValue(info ? info->find("position") : nullptr);
                const std::string key = graph->keyForSubpatch(sub).value_or("?");
                // An ASSERT, because the next check reads through the position.
                ASSERT_TRUE(p) << name << ": " << key << " has no position";
                // Only identical points clash here: (40, 100) twice fails, while (40, 100) and
                // (41, 100) pass. Overlap of the drawn boxes is checked by
                // NoPatchOfAnySampleCoversAnother.
                EXPECT_TRUE(places.insert({p->x, p->y}).second) << name << ": " << key << " sits on another patch";
            }
        }
    }
    EXPECT_GT(files, 20u);
}

// Every sample opens with no patch covering another, at every level, as the editor draws them
// (their sizes follow their ports, a patch that holds patches counting its class's ports and its
// published ones).
TEST_F(EditorDocument, NoPatchOfAnySampleCoversAnother) {
    size_t graphs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VX_TEST_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() != ".vxc") continue;
        const std::string name = entry.path().filename().string();
        Ref<VXEditorDocument> d = open(entry.path().string());
        ASSERT_TRUE(d) << name;
        std::vector<VXPatch*> pending{d->rootPatch()};
        while (!pending.empty()) {
            VXPatch* graph = pending.back();
            pending.pop_back();
            ++graphs;
            // The one document is switched from graph to graph, because bounds are asked of the
            // canvas that shows the nodes. The canvas is fetched again after each switch.
            d->editorView()->setPatch(graph);
            VXPatchView* view = canvas(d.get());
            ASSERT_TRUE(view);
            const std::vector<GFNode*> nodes = graph->nodes();
            for (size_t i = 0; i < nodes.size(); ++i) {
                // Only patches that can hold others are queued; other nodes are still measured
                // here.
                if (auto* p = ksCast<VXPatch>(nodes[i]); p && p->allowsSubpatches()) pending.push_back(p);
                const DyRect a = view->boundsForNode(nodes[i]);
                // Comparing with earlier nodes only takes each pair once: three nodes give (1,0),
                // (2,0) and (2,1).
                for (size_t j = 0; j < i; ++j) {
                    const DyRect b = view->boundsForNode(nodes[j]);
                    // The comparisons are strict, so boxes that merely touch do not count: one
                    // ending at x = 100 and another starting at 100 are apart.
                    const bool overlap =
                        a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
                        a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
                    EXPECT_FALSE(overlap)
                        << name << ": " << GFNameForNode(nodes[i]) << " covers " << GFNameForNode(nodes[j]);
                }
            }
        }
        // Closed inside the loop, so the samples do not pile up as open windows until TearDown.
        d->window()->close();
    }
    EXPECT_GT(graphs, 25u);
}

TEST_F(EditorDocument, AMacroOpensByDoubleClickAndByEditMacroAndThePathBarLeadsBack) {
    Ref<VXEditorDocument> d = open(example("nested-macros.vxc"));
    ASSERT_TRUE(d);
    VXPatch* root = d->rootPatch();
    // The sample's root holds just the outer macro, which is what makes taking node 0 below sound.
    ASSERT_EQ(root->nodes().size(), 1u);
    auto* outer = ksCast<VXPatch>(root->nodes()[0]);
    ASSERT_TRUE(outer && outer->allowsSubpatches());
    // Asks the path bar afresh at each call; it shows one segment for the root and one more for
    // each macro entered.
    auto segments = [&] { return d->pathView()->pathControl()->segmentTitles().size(); };
    EXPECT_EQ(segments(), 1u);

    click(d.get(), outer, 2);
    EXPECT_EQ(d->editorView()->patch(), outer);
    EXPECT_EQ(d->pathView()->currentNode(), outer);
    EXPECT_EQ(segments(), 2u);
    // The inner macro opens from its menu's "Edit Macro".
    VXPatch* inner = nullptr;
    // No break, so if several nodes allowed subpatches the last would be taken.
    for (GFNode* n : outer->nodes())
        if (auto* p = ksCast<VXPatch>(n); p && p->allowsSubpatches()) inner = p;
    ASSERT_TRUE(inner);
    Ref<KsMenu> menu = canvas(d.get())->_menuForNode(inner);
    ASSERT_TRUE(menu);
    // The item is found by its localized title, looked up by key, so the wording can change
    // without touching this test.
    KsMenuItem* edit = menu->itemWithTitle(VXLocalizedStringUI("PatchMenu_EditMacro"));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(KsMenu::performActionForItem(edit));
    EXPECT_EQ(d->editorView()->patch(), inner);
    EXPECT_EQ(segments(), 3u);

    // A click on the first segment goes back to the root, and the parent command one level up.
    d->pathView()->pathControl()->clickSegment(1);
    // Segments count from the root: with root, outer and inner shown, 1 is the outer macro and 0
    // the root.
    EXPECT_EQ(d->editorView()->patch(), outer);
    d->pathView()->pathControl()->clickSegment(0);
    EXPECT_EQ(d->editorView()->patch(), root);
    EXPECT_EQ(segments(), 1u);
    click(d.get(), outer, 2);
    ASSERT_EQ(d->editorView()->patch(), outer);
    canvas(d.get())->performAction("_editParentGraph:", nullptr);
    EXPECT_EQ(d->editorView()->patch(), root);
    // The path bar has to follow a command given to the canvas, not only clicks on itself.
    EXPECT_EQ(d->pathView()->currentNode(), root);
}

TEST_F(EditorDocument, TheGraphMenuAndTheCanvasMenuAreThePatchViewsOwnInWords) {
    Ref<VXEditorDocument> d = open(example("lfo-sprite.vxc"));
    ASSERT_TRUE(d);
    canvas(d.get())->selectAllNodes();
    // Both menus must give the same titles in the same order; separators are left out of the
    // comparison.
    for (Ref<KsMenu> menu : {d->menuBar()->menuAtIndex(2), canvas(d.get())->menuForGraph()}) {
        ASSERT_TRUE(menu);
        std::vector<std::string> titles;
        for (const Ref<KsMenuItem>& i : menu->items())
            if (!i->isSeparatorItem()) titles.push_back(i->title());
        EXPECT_EQ(titles, (std::vector<std::string>{"Create Macro", "Remove Unused Patches", "Add Note", "Zoom to Fit",
                                                    "Fit Selection"}));
    }
}

TEST_F(EditorDocument, AShaderErrorMarksItsLineWhileTheCompositionPlays) {
    VX_ASSERT_GL_AVAILABLE();
    vxtest::LogCapture quiet;
    Ref<VXEditorDocument> d = open(example("programmable.vxc"));
    ASSERT_TRUE(d);
    // Looked up by its shown name first; if that gives no shader, the loop below takes the last
    // GLSL shader in the root, whatever it is called.
    auto* shader = ksCast<VXGLSLShader>(named(d->rootPatch(), "GLSL Shader"));
    if (!shader)
        for (GFNode* n : d->rootPatch()->nodes())
            if (ksCast<VXGLSLShader>(n)) shader = ksCast<VXGLSLShader>(n);
    ASSERT_TRUE(shader);
    // The document was opened without playing, so rendering is started by hand, and one frame is
    // drawn with the sample's own source before it is changed.
    ASSERT_TRUE(d->playerView()->startRendering());
    ASSERT_TRUE(d->playerView()->renderAtTime(0.25, nullptr));
    Ref<VXProgrammablePatchView> source = VXProgrammablePatchView::make(DyRect{{0, 0}, {300, 200}});
    Ref<KsTextField> status = KsTextField::make(DyRect{});
    source->setStatusField(status.get());
    source->setProgrammablePatch(shader, "fragmentShader");
    source->setSource("void main()\n{\n\tgl_FragColor = missing;\n}\n");
    // The change and the update are both called directly, so the mark and the status text can be
    // checked without running the loop.
    source->textDidChange();
    source->_updateSource(nullptr);
    EXPECT_EQ(source->highlightColorOfLine(2), source->errorHighlightColor());
    EXPECT_NE(status->stringValue().find("missing"), std::string::npos) << status->stringValue();
    // Another frame and a drained run loop must leave the mark in place: playing on may not clear
    // an error that is still in the source.
    ASSERT_TRUE(d->playerView()->renderAtTime(0.5, nullptr));
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(source->highlightColorOfLine(2), source->errorHighlightColor());
    source->detach();
    d->playerView()->stopRendering();
}

TEST_F(EditorDocument, OneUndoAfterACommandRestoresTheCompositionAsItWasSaved) {
    vxtest::LogCapture quiet;
    // With `first` set, the undo must take back only the second command. For value-patches.vxc,
    // grouping and then exploding followed by one undo has to give the grouped state, not the file
    // as opened.
    const struct {
        const char* file;
        const char* first;  // a command made before, or null
        const char* command;
    } cases[] = {
        {"nested-macros.vxc", nullptr, "_explodeSubgraphFromSelection:"},
        {"value-patches.vxc", "_createSubgraphFromSelection:", "_explodeSubgraphFromSelection:"},
        {"value-patches.vxc", nullptr, "_createSubgraphFromSelection:"},
        {"unused.vxc", nullptr, "_removeUnusedPatches:"},
        {"lfo-sprite.vxc", nullptr, "delete:"},
    };
    // A composition with a chain of three patches that feed nothing drawn.
    {
        // Written before the loop because one case opens this file. The three sources sit at x =
        // 40, 200 and 360, each feeding the next one's period, and the last feeds nothing.
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        std::vector<Ref<VXLFO>> chain;
        for (int i = 0; i < 3; ++i) {
            chain.push_back(GFNode::make<VXLFO>());
            chain.back()->userInfo().set("position", GFValueWithPoint(DyPoint{40.0 + 160 * i, 100}));
            ASSERT_TRUE(root->addSubpatch(chain.back().get()));
        }
        ASSERT_TRUE(
            root->createConnectionFromPort(chain[0]->portForKey("outputValue"), chain[1]->portForKey("inputPeriod")));
        ASSERT_TRUE(
            root->createConnectionFromPort(chain[1]->portForKey("outputValue"), chain[2]->portForKey("inputPeriod")));
        // The sprite is not connected to the chain, so the chain stays unused although the
        // composition draws something.
        Ref<VXSprite> sprite = GFNode::make<VXSprite>();
        ASSERT_TRUE(root->addSubpatch(sprite.get()));
        std::optional<KsDictionary> c = VXPatchToComposition(root.get());
        ASSERT_TRUE(c && VXCompositionToFile(&*c, folder.path() + "/unused.vxc"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.command);
        const std::string path = std::string(c.file) == "unused.vxc" ? folder.path() + "/unused.vxc" : example(c.file);
        Ref<VXEditorDocument> d = open(path);
        ASSERT_TRUE(d);
        VXPatchView* view = canvas(d.get());
        ASSERT_TRUE(view);
        if (c.first) {
            view->selectAllNodes();
            view->performAction(c.first, nullptr);
        }
        // Taken after the preparing command, so this is the state a single undo must bring back.
        const KsDictionary before = saved(d.get());
        view->selectAllNodes();
        view->performAction(c.command, nullptr);
        const KsDictionary changed = saved(d.get());
        // Without this, a command that did nothing would let the undo check prove nothing, or let
        // the undo take back the preparing command instead.
        ASSERT_NE(changed, before) << "the command changed nothing";
        // Exactly one undo: a command that registered its work as several steps would be only
        // partly restored and fail the comparison.
        typeCommandKey(d.get(), 'z');
        EXPECT_EQ(saved(d.get()), before);
        // Redo makes the change again, in one step too.
        typeCommandKey(d.get(), 'z', true);
        EXPECT_EQ(saved(d.get()), changed);
        d->window()->close();
    }
}

// The display name of every port of every patch, by the patches' path of keys.
std::map<std::string, std::string> portNames(GFGraph* graph, const std::string& prefix = "") {
    // Keys read as paths: ".x" is a published port x of the root, "/a.x" a port of node a, and
    // "/a/b.x" a port of b inside a. A port without a name is kept with an empty string, so a port
    // that vanishes also shows up as a difference.
    std::map<std::string, std::string> out;
    // The root's own (published) ports first.
    if (prefix.empty())
        for (int side = 0; side < 2; ++side)
            for (GFPort* p : side ? graph->outputPorts() : graph->inputPorts()) {
                // The name found below points into this local copy, so it has to live until the
                // string is copied into the map.
                std::optional<KsDictionary> a = p->attributes();
                const std::string* name = a ? a->findString("name") : nullptr;
                out["." + p->key().value_or("?")] = name ? *name : std::string();
            }
    for (GFNode* n : graph->nodes()) {
        const std::string at = prefix + "/" + n->key().value_or("?");
        for (int side = 0; side < 2; ++side)
            for (GFPort* p : side ? n->outputPorts() : n->inputPorts()) {
                std::optional<KsDictionary> a = p->attributes();
                const std::string* name = a ? a->findString("name") : nullptr;
                out[at + "." + p->key().value_or("?")] = name ? *name : std::string();
            }
        // The nested call gets a non-empty prefix and so skips the block for the root's ports; a
        // macro's own ports were already taken above as those of a node.
        if (auto* g = ksCast<GFGraph>(n)) out.merge(portNames(g, at));
    }
    return out;
}

TEST_F(EditorDocument, ASavedFileKeepsWhatItSaidOfItselfAndReopensWithTheSameNames) {
    // Counts named ports over all the files, because maps holding only empty names would also
    // compare equal.
    size_t shown = 0;
    for (const char* file : {"lfo-sprite.vxc", "iterations.vxc", "value-patches.vxc", "empty.vxc"}) {
        SCOPED_TRACE(file);
        // Read from disk apart from the document, so the comparison is with the file itself and
        // not with what the editor made of it.
        std::optional<KsDictionary> original = VXCompositionFromFile(example(file));
        ASSERT_TRUE(original);
        Ref<VXEditorDocument> d = open(example(file));
        ASSERT_TRUE(d);
        // Taken before any save, as the reference for both reopened documents.
        const std::map<std::string, std::string> names = portNames(d->rootPatch());
        // The sample files name their patches' ports: a reopened file must show the same names.
        for (const auto& [port, name] : names) shown += !name.empty();
        const std::string copy = folder.path() + "/" + file;
        ASSERT_TRUE(d->saveToPath(copy));
        std::optional<KsDictionary> written = VXCompositionFromFile(copy);
        ASSERT_TRUE(written);
        EXPECT_EQ(VXEditorFileAttributes(*written), VXEditorFileAttributes(*original));
        // Checked separately because the equality above would also hold if both files lacked these
        // entries.
        for (const char* key : {VXCompositionAttributeNameKey, VXCompositionAttributeDescriptionKey})
            EXPECT_TRUE(written->findString(key)) << key;
        d->window()->close();
        // Opened again (after a save that wrote the root's port attributes), and saved again.
        Ref<VXEditorDocument> again = open(copy);
        ASSERT_TRUE(again);
        EXPECT_EQ(portNames(again->rootPatch()), names);
        // The second save starts from a file the editor wrote itself, so a name lost or altered
        // only on the second round shows up in the third document.
        ASSERT_TRUE(again->saveToPath(copy));
        again->window()->close();
        Ref<VXEditorDocument> third = open(copy);
        ASSERT_TRUE(third);
        EXPECT_EQ(portNames(third->rootPatch()), names);
        third->window()->close();
    }
    EXPECT_GT(shown, 20u);
}

TEST_F(EditorDocument, OpenChoosesSeveralFilesAndOpensEachInAWindow) {
    Ref<VXEditorDocument> d = open(example("empty.vxc"));
    ASSERT_TRUE(d);
    // Starts false and is set only inside the chooser, so the later check also proves that the
    // panel was really asked.
    bool multiple = false;
    KsOpenPanel::setChooser([&](KsOpenPanel* panel) -> std::optional<std::vector<std::string>> {
        multiple = panel->allowsMultipleSelection();
        return std::vector<std::string>{example("lfo-sprite.vxc"), example("nested-macros.vxc")};
    });
    typeCommandKey(d.get(), 'o');
    // Removed as soon as the command has run: the chooser refers to locals of this test and must
    // not outlive them.
    KsOpenPanel::setChooser(nullptr);
    EXPECT_TRUE(multiple);
    std::vector<std::string> files;
    for (VXEditorDocument* open : VXEditorDocument::openDocuments()) files.push_back(open->path());
    // The document that gave the command stays open and comes first; the chosen files follow in
    // the order the panel returned them.
    EXPECT_EQ(files, (std::vector<std::string>{example("empty.vxc"), example("lfo-sprite.vxc"),
                                               example("nested-macros.vxc")}));
}

}  // namespace
}  // namespace vx_editor_document_test

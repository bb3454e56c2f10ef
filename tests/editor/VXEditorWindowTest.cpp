// The editor host's document window, headless: what it shows, the library's double click and
// undo through the menus' key equivalents, saving with Ctrl+S and Save As, the question an edited
// window asks on closing, files that are not compositions or load with errors, the log pane
// listing what the playing composition logs, and a keyframe edited in the inspector's timeline
// editor changing what the composition plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "editor/GFGraphEditorInspector.h"
#include "editor/VXEditor.h"
#include "editor/VXEditorWindow.h"
#include "editor/VXPatchProfileView.h"
#include "editor/VXPatchView.h"
#include "editor/VXTimeLineEditorView.h"
#include "editor/model/VXTimeLine.h"
#include "patches/values/flow/VXLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsAlert.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsSavePanel.h"
#include "runtime/VXCompositionFile.h"
#include "tests/editor/VXEditorFixture.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "views/VXCompositionParameterView.h"
#include "views/VXView.h"

namespace {

class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        ASSERT_FALSE(folder.path().empty());
        file = folder.writeTwoPatches();
    }
    void TearDown() override {
        KsAlert::setResponder(nullptr);
        KsSavePanel::setChooser(nullptr);
        for (VXEditorDocument* d : VXEditorDocument::openDocuments()) d->window()->close();
        KsRunLoop::current().runUntilIdle();
        KsApplication::setShared(nullptr);
    }
    static Ref<VXEditorDocument> open(const std::string& path) {
        VXEditorWindowOptions options;
        options.play = false;
        std::string error;
        Ref<VXEditorDocument> d = VXEditorDocument::makeWithFile(path, options, &error);
        EXPECT_TRUE(d) << error;
        return d;
    }
    // A key typed with Control (the command key), as the backends report it.
    static void typeCommandKey(VXEditorDocument* d, char key, bool shift = false) {
        uint32_t sym = uint32_t(shift ? std::toupper(key) : key);
        Ref<KsEvent> e = KsEvent::makeKeyFromKeysym(
            KsKeyDown, sym, sym, uint64_t(KsCommandKeyMask) | (shift ? uint64_t(KsShiftKeyMask) : 0));
        e->setWindow(d->window());
        d->window()->sendEvent(e.get());
    }
    static size_t patchCount(const KsDictionary& composition) {
        const KsDictionary* root = composition.findDict(VXCompositionRootPatchKey);
        const KsDictionary* state = root ? root->findDict("state") : nullptr;
        const KsArray* nodes = state ? state->findArray("nodes") : nullptr;
        return nodes ? nodes->size() : 0;
    }

    vxtest::EditorFixtureFolder folder;
    std::string file;
};

TEST_F(EditorWindow, TheWindowEditsAndPlaysTheSamePatch) {
    Ref<VXEditorDocument> d = open(file);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->window()->title(), "two.vxc - vexilo-editor");
    EXPECT_FALSE(d->isEdited());
    VXPatch* root = d->rootPatch();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->nodes().size(), 2u);
    EXPECT_EQ(d->editorView()->patch(), root);
    EXPECT_TRUE(dynamic_cast<VXPatchView*>(d->editorView()->graphView()));
    EXPECT_EQ(d->playerView()->patch(), root);
    EXPECT_EQ(d->pathView()->rootPatch(), root);
    EXPECT_EQ(d->editorView()->patchManager(), d->managerView());
    EXPECT_EQ(d->window()->firstResponder(), d->editorView()->graphView());
    std::vector<std::string> titles;
    for (size_t i = 0; i < d->menuBar()->numberOfMenus(); ++i) titles.push_back(d->menuBar()->titleOfMenu(i));
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Graph", "View"}));
    // The Graph menu holds the canvas menu's commands, sent to the patch view.
    Ref<KsMenu> graph = d->menuBar()->menuAtIndex(2);
    ASSERT_TRUE(graph && graph->itemWithTag(1000));
    EXPECT_EQ(graph->itemWithTag(1000)->target(), d->editorView()->graphView());

    // View: Ctrl+= and Ctrl+- zoom in and out; Ctrl+I shows the inspector following this editor.
    const float zoom = d->editorView()->zoomFactor();
    typeCommandKey(d.get(), '=');
    EXPECT_GT(d->editorView()->zoomFactor(), zoom);
    typeCommandKey(d.get(), '-');
    EXPECT_FLOAT_EQ(d->editorView()->zoomFactor(), zoom);
    typeCommandKey(d.get(), 'i');
    EXPECT_EQ(GFGraphEditorInspector::sharedInspector()->graphEditor(), d->editorView());
    GFGraphEditorInspector::sharedInspector()->setGraphEditor(nullptr);
}

TEST_F(EditorWindow, DoubleClickingClearAddsItAndControlZTakesItBack) {
    Ref<VXEditorDocument> d = open(file);
    ASSERT_TRUE(d);
    VXPatchManagerView* library = d->managerView();
    // The search field filters the library when its text is sent.
    d->searchField()->setStringValue("Clear");
    d->searchField()->sendAction();
    EXPECT_EQ(library->filterString(), std::string("Clear"));
    const std::vector<std::string>& names = library->nodeNames();
    EXPECT_LT(names.size(), 10u);
    auto clear = std::find(names.begin(), names.end(), "VXClear");
    ASSERT_NE(clear, names.end());
    library->_selectRow(clear - names.begin());
    library->_tableViewDoubleClick();
    ASSERT_EQ(d->rootPatch()->nodes().size(), 3u);
    EXPECT_EQ(d->rootPatch()->nodes().back()->className(), "VXClear");
    EXPECT_TRUE(d->isEdited());
    EXPECT_EQ(d->window()->title(), "two.vxc (edited) - vexilo-editor");
    // Undo is enabled in the Edit menu, and Ctrl+Z performs it; Ctrl+Shift+Z redoes.
    Ref<KsMenu> edit = d->menuBar()->menuAtIndex(1);
    ASSERT_TRUE(edit->itemWithTitle("Undo"));
    EXPECT_TRUE(edit->itemWithTitle("Undo")->isEnabled());
    EXPECT_FALSE(edit->itemWithTitle("Redo")->isEnabled());
    typeCommandKey(d.get(), 'z');
    EXPECT_EQ(d->rootPatch()->nodes().size(), 2u);
    typeCommandKey(d.get(), 'z', true);
    EXPECT_EQ(d->rootPatch()->nodes().size(), 3u);
}

TEST_F(EditorWindow, ControlSSavesTheFileAndSaveAsWritesAVxcFile) {
    Ref<VXEditorDocument> d = open(file);
    ASSERT_TRUE(d);
    auto* a = ksCast<VXPatch>(d->rootPatch()->nodes()[0]);
    auto* b = ksCast<VXPatch>(d->rootPatch()->nodes()[1]);
    ASSERT_TRUE(d->rootPatch()->createConnectionFromPort(a->portForKey("outputValue"), b->portForKey("inputX")));
    ASSERT_TRUE(d->isEdited());
    typeCommandKey(d.get(), 's');
    EXPECT_FALSE(d->isEdited());
    EXPECT_EQ(d->window()->title(), "two.vxc - vexilo-editor");
    std::optional<KsDictionary> saved = VXCompositionFromFile(file);
    ASSERT_TRUE(saved);
    Ref<VXPatch> reread = VXPatchFromComposition(&*saved);
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->connections().size(), 1u);
    EXPECT_EQ(reread->connections()[0]->destinationPort()->key(), "inputX");

    // Save As proposes the file's name; a name without the extension gets ".vxc".
    std::string proposed;
    KsSavePanel::setChooser([&](KsSavePanel* panel) -> std::optional<std::string> {
        proposed = panel->nameFieldStringValue();
        return folder.path() + "/copy";
    });
    typeCommandKey(d.get(), 's', true);
    EXPECT_EQ(proposed, "two.vxc");
    EXPECT_EQ(d->path(), folder.path() + "/copy.vxc");
    EXPECT_EQ(d->window()->title(), "copy.vxc - vexilo-editor");
    std::optional<KsDictionary> copy = VXCompositionFromFile(folder.path() + "/copy.vxc");
    ASSERT_TRUE(copy);
    EXPECT_EQ(patchCount(*copy), 2u);

    // A write that fails leaves the document edited, with the reason in its log.
    d->editorView()->graphView()->noteContentChanged();
    std::string error;
    const std::string blocked = folder.path() + "/copy.vxc/inside.vxc";
    EXPECT_FALSE(d->saveToPath(blocked, &error));
    EXPECT_TRUE(d->isEdited());
    EXPECT_FALSE(error.empty());
    ASSERT_FALSE(d->logMessages().empty());
    EXPECT_EQ(d->logMessages().back(), error);
    EXPECT_EQ(d->path(), folder.path() + "/copy.vxc");
}

TEST_F(EditorWindow, ClosingAnEditedWindowAsksFirst) {
    Ref<VXEditorDocument> d = open(file);
    ASSERT_TRUE(d);
    const auto before = std::filesystem::last_write_time(file);
    int asked = 0;
    KsAlert::setResponder([&](KsAlert* alert) -> int64_t {
        ++asked;
        EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
        return KsAlertThirdButtonReturn;
    });
    d->editorView()->graphView()->noteContentChanged();
    // Cancel keeps it open, from the menu and from the window's close button alike.
    typeCommandKey(d.get(), 'w');
    EXPECT_FALSE(d->window()->isClosed());
    d->window()->performClose();
    EXPECT_FALSE(d->window()->isClosed());
    EXPECT_EQ(asked, 2);
    // Don't Save closes it and leaves the file as it was.
    KsAlert::setResponder([](KsAlert*) -> int64_t { return KsAlertSecondButtonReturn; });
    EXPECT_TRUE(d->tryClose());
    EXPECT_TRUE(d->window()->isClosed());
    EXPECT_TRUE(VXEditorDocument::openDocuments().empty());
    EXPECT_EQ(std::filesystem::last_write_time(file), before);

    // Unedited, a window closes without a question.
    Ref<VXEditorDocument> other = open(file);
    ASSERT_TRUE(other);
    asked = 0;
    KsAlert::setResponder([&](KsAlert*) -> int64_t { return ++asked, KsAlertFirstButtonReturn; });
    EXPECT_TRUE(other->tryClose());
    EXPECT_EQ(asked, 0);
}

TEST_F(EditorWindow, FilesThatAreNotCompositionsOpenNothingAndLoadErrorsAreLogged) {
    const struct {
        const char* name;
        const char* bytes;
    } bad[] = {{"text.vxc", "not a property list"}, {"array.vxc", "<plist><array/></plist>"}, {"empty.vxc", ""}};
    for (const auto& c : bad) {
        std::string path = folder.path() + "/" + c.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs(c.bytes, f);
        std::fclose(f);
        std::string error;
        EXPECT_FALSE(VXEditorDocument::makeWithFile(path, {}, &error)) << c.name;
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
    EXPECT_FALSE(VXEditorDocument::makeWithFile(folder.path() + "/absent.vxc"));
    EXPECT_TRUE(VXEditorDocument::openDocuments().empty());
    // The host refuses to start without a backend that shows windows, and opens nothing.
    std::string refused;
    EXPECT_EQ(VXRunEditor({file}, {}, &refused), 1);
    EXPECT_NE(refused.find("headless"), std::string::npos) << refused;
    EXPECT_TRUE(VXEditorDocument::openDocuments().empty());

    // A patch of an unknown class is left out; the rest opens, the reason listed in the log.
    std::optional<KsDictionary> composition = VXCompositionFromFile(file);
    ASSERT_TRUE(composition);
    KsDictionary root = *composition->findDict(VXCompositionRootPatchKey);
    KsDictionary state = *root.findDict("state");
    KsArray nodes = *state.findArray("nodes");
    nodes.push_back(KsDictionary{{"class", KsValue("NoSuchPatchClass")}, {"key", KsValue("Missing_1")}});
    state.set("nodes", KsValue(nodes));
    root.set("state", KsValue(state));
    composition->set(VXCompositionRootPatchKey, KsValue(root));
    std::string broken = folder.path() + "/broken.vxc";
    ASSERT_TRUE(VXCompositionToFile(&*composition, broken));
    Ref<VXEditorDocument> d = open(broken);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rootPatch()->nodes().size(), 2u);
    bool named = false;
    for (const std::string& m : d->logMessages()) named = named || m.find("NoSuchPatchClass") != std::string::npos;
    EXPECT_TRUE(named);
    // The log pane lists it on a time-stamped line.
    const std::string shown = d->logView()->textView()->string();
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \[[^\n]*\] > [^\n]*NoSuchPatchClass)")))
        << shown;

    // The load's own messages name the file.
    composition->set(VXCompositionInputParametersKey, KsValue("none"));
    std::string damaged = folder.path() + "/damaged.vxc";
    ASSERT_TRUE(VXCompositionToFile(&*composition, damaged));
    Ref<VXEditorDocument> e = open(damaged);
    ASSERT_TRUE(e);
    const std::vector<std::string> messages = e->logMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Could not load composition \"" + damaged +
                            "\": its \"inputParameters\" is a string, not a dictionary"),
              messages.end());
}

// A composition of one log patch, named `name`.
std::string writeLogger(const vxtest::EditorFixtureFolder& folder, const std::string& name) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXLog> log = GFNode::make<VXLog>();
    log->userInfo().set("name", KsValue(name));
    EXPECT_TRUE(root->addSubpatch(log.get()));
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    const std::string file = folder.path() + "/" + name + ".vxc";
    EXPECT_TRUE(composition && VXCompositionToFile(&*composition, file));
    return file;
}

TEST_F(EditorWindow, TheLogPaneListsWhatItsOwnCompositionLogsWhilePlaying) {
    VX_ASSERT_GL_AVAILABLE();
    vxtest::LogCapture quiet;
    Ref<VXEditorDocument> first = open(writeLogger(folder, "First"));
    Ref<VXEditorDocument> second = open(writeLogger(folder, "Second"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->logView()->rootPatch().get(), first->rootPatch());
    // Each playing composition's log patch writes its message.
    const struct {
        VXEditorDocument* document;
        const char* message;
    } plays[] = {{first.get(), "spoken by the first"}, {second.get(), "spoken by the second"}};
    for (const auto& p : plays) {
        ksCast<VXLog>(p.document->rootPatch()->subpatches()[0])->inputValue->setRawValue(KsValue(p.message));
        ASSERT_TRUE(p.document->playerView()->startRendering());
        ASSERT_TRUE(p.document->playerView()->renderAtTime(0.5, nullptr));
    }
    KsDispatchQueue::drainMainForTesting();
    const std::string one = first->logView()->textView()->string();
    const std::string two = second->logView()->textView()->string();
    EXPECT_TRUE(
        std::regex_search(one, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \["First" @ "[^"]*"\] > spoken by the first\n)")))
        << one;
    EXPECT_EQ(one.find("the second"), std::string::npos) << one;
    EXPECT_NE(two.find("spoken by the second"), std::string::npos) << two;
    EXPECT_EQ(two.find("the first"), std::string::npos) << two;
}

// The profile pane sits under the published inputs, beside the log, and charts each frame the
// window's own playback view renders; a closed window lets the composition go.
TEST_F(EditorWindow, TheProfilePaneChartsTheFramesOfItsOwnComposition) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXEditorDocument> d = open(std::string(VX_TEST_SOURCE_DIR) + "/examples/lfo-sprite.vxc");
    Ref<VXEditorDocument> other = open(file);
    ASSERT_TRUE(d && other);
    VXPatchProfileView* profile = d->profileView();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->patch(), d->rootPatch());
    EXPECT_EQ(profile->superview(), d->window()->contentView());
    const DyRect chart = profile->frame(), player = d->playerView()->frame(), log = d->logView()->frame();
    EXPECT_GT(chart.size.width, 0);
    EXPECT_GT(chart.size.height, 0);
    EXPECT_LE(DyRectGetMaxY(chart), d->parameterView()->frame().origin.y);
    EXPECT_EQ(chart.origin.x, player.origin.x);
    EXPECT_FALSE(DyRectIntersectsRect(chart, log));
    EXPECT_TRUE(DyRectContainsRect(d->window()->contentView()->bounds(), chart));

    ASSERT_TRUE(d->playerView()->startRendering());
    ASSERT_TRUE(other->playerView()->startRendering());
    for (double t : {0.25, 0.5, 0.75}) {
        ASSERT_TRUE(d->playerView()->renderAtTime(t, nullptr));
        ASSERT_TRUE(other->playerView()->renderAtTime(t, nullptr));
    }
    KsDispatchQueue::drainMainForTesting();
    EXPECT_GE(profile->lastFrameID(), 3u);
    EXPECT_EQ(profile->lastPatchCount(), d->rootPatch()->subpatches().size() + 1);
    EXPECT_GE(other->profileView()->lastFrameID(), 3u);

    // The chart has drawn something besides its white ground and grid: a channel's curve.
    Ref<DyContext> c = DyBitmapContextCreate(nullptr, size_t(chart.size.width), size_t(chart.size.height), 8,
                                             size_t(chart.size.width) * 4, DyColorSpaceCreateDeviceRGB().get(),
                                             kDyImageAlphaPremultipliedLast);
    profile->drawRectInContext(profile->bounds(), c.get());
    const auto* px = static_cast<const uint8_t*>(DyBitmapContextGetData(c.get()));
    size_t coloured = 0;
    for (size_t i = 0; i < size_t(chart.size.width * chart.size.height); ++i) {
        const uint8_t* p = px + i * 4;
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 60) ++coloured;
    }
    EXPECT_GT(coloured, 0u);

    d->window()->close();
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(profile->patch(), nullptr);
}

template <class T>
T* findSubview(KsView* view) {
    if (auto* found = dynamic_cast<T*>(view)) return found;
    for (const Ref<KsView>& sub : view->subviews())
        if (T* found = findSubview<T>(sub.get())) return found;
    return nullptr;
}

TEST_F(EditorWindow, DraggingAKeyFrameInTheInspectorChangesThePlayedOutput) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXEditorDocument> d = open(std::string(VX_TEST_SOURCE_DIR) + "/examples/timeline.vxc");
    ASSERT_TRUE(d);
    VXView* player = d->playerView();
    auto* timeLine = ksCast<VXTimeLine>(d->rootPatch()->subpatches()[0]);
    ASSERT_TRUE(player->startRendering());
    // Frames at times past both curves' last keyframes, each at a time of its own.
    double time = 2.5;
    auto played = [&](const char* key) {
        EXPECT_TRUE(player->renderAtTime(time += 0.25, nullptr));
        return player->valueForOutputKey(key).doubleValue();
    };
    EXPECT_NEAR(played("value"), 1, 1e-6);
    EXPECT_NEAR(played("fade"), 0, 1e-6);

    // A click on the timeline patch in the graph selects it; Ctrl+I shows its panel.
    ASSERT_TRUE(timeLine);
    GFGraphView* graph = d->editorView()->graphView();
    const DyRect bounds = graph->boundsForNode(timeLine);
    const DyPoint at = graph->convertPointToView(DyPoint{DyRectGetMidX(bounds), DyRectGetMidY(bounds)}, nullptr);
    auto click = [](KsWindow* window, int32_t type, DyPoint point) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, point, 0, 1);
        e->setWindow(window);
        return e;
    };
    KsApplication::shared()->postEvent(click(d->window(), KsLeftMouseUp, at).get());
    d->window()->sendEvent(click(d->window(), KsLeftMouseDown, at).get());
    typeCommandKey(d.get(), 'i');
    GFGraphEditorInspector* inspector = GFGraphEditorInspector::sharedInspector();
    ASSERT_EQ(inspector->targetNode(), timeLine);
    VXTimeLineEditorView* editor = nullptr;
    for (const auto& pane : inspector->panes()) {
        if ((editor = findSubview<VXTimeLineEditorView>(pane.second.get()))) {
            inspector->menu()->selectItemWithTitle(pane.first);
            inspector->_menuSelect();
            break;
        }
    }
    ASSERT_TRUE(editor) << "no timeline editor among the inspector's panes";
    ASSERT_EQ(findSubview<VXTimeLineEditorView>(inspector->currentView()), editor);

    // The fade's last keyframe, at (2, 0), dragged up to (2, 0.5) through the panel.
    VXTimeLineView* canvas = editor->timeLineView();
    canvas->_setZoomFactor(100, 100, DyPoint{1.5, 0.5});
    KsWindow* panel = inspector->_window();
    auto point = [&](double t, double v) {
        return canvas->convertPointToView(DyPoint{t * canvas->zoomFactorX(), v * canvas->zoomFactorY()}, nullptr);
    };
    const VXKeyFramePoint start = timeLine->locationOfControlType(0, 1, 1);
    ASSERT_NEAR(start.t, 2, 1e-9);
    ASSERT_NEAR(start.v, 0, 1e-9);
    for (double v : {0.1, 0.3, 0.5})
        KsApplication::shared()->postEvent(click(panel, KsLeftMouseDragged, point(2, v)).get());
    KsApplication::shared()->postEvent(click(panel, KsLeftMouseUp, point(2, 0.5)).get());
    panel->sendEvent(click(panel, KsLeftMouseDown, point(2, 0)).get());
    const VXKeyFramePoint end = timeLine->locationOfControlType(0, 1, 1);
    // The edit marks the document edited, so closing asks before it is lost.
    EXPECT_TRUE(d->isEdited());
    EXPECT_NEAR(end.t, 2, 0.02);
    EXPECT_NEAR(end.v, 0.5, 0.02);

    // The playing composition follows: past its last keyframe the fade holds the new value; the
    // other curve plays as before, from the first frame after the drag.
    EXPECT_NEAR(played("fade"), end.v, 1e-6);
    EXPECT_NEAR(played("value"), 1, 1e-6);
    inspector->hide();
    inspector->setGraphEditor(nullptr);
}

}  // namespace

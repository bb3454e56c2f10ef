// The composition list panel: nothing while "VXEditCompositions" is off; with it on, loaded
// compositions list in load order, coloured by rendering state, leave when they go away, and open
// live editor windows or save themselves from a double click.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "editor/VXCompositionList.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsSavePanel.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "tests/editor/VXEditorFixture.h"
#include "tests/support/Exceptions.h"

namespace {

class CompositionList : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        ASSERT_FALSE(folder.path().empty());
    }
    void TearDown() override {
        KsSavePanel::setChooser(nullptr);
        for (VXCompositionEditor* e : VXCompositionEditor::openEditors()) e->window()->close();
        KsUserDefaults::standard().setValue("VXEditCompositions", KsValue(false));
        VXCompositionFileResetForTesting();
        KsRunLoop::current().runUntilIdle();
        KsApplication::setShared(nullptr);
    }
    static void editing(bool on) {
        KsUserDefaults::standard().setValue("VXEditCompositions", KsValue(on));
        VXCompositionFileResetForTesting();
    }
    static Ref<VXPatch> load(const std::string& path) {
        std::optional<KsDictionary> composition = VXCompositionFromFile(path);
        EXPECT_TRUE(composition) << path;
        return composition ? VXPatchFromComposition(&*composition) : nullptr;
    }
    static bool listed(const VXPatch* patch) {
        for (const Ref<VXPatch>& p : VXCompositionEditor::listedPatches())
            if (p.get() == patch) return true;
        return false;
    }
    std::string writeLFO(const std::string& name) const {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        EXPECT_TRUE(root->addSubpatch(GFNode::make<VXLFO>().get()));
        std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
        std::string path = folder.path() + "/" + name;
        EXPECT_TRUE(composition && VXCompositionToFile(&*composition, path));
        return path;
    }
    vxtest::EditorFixtureFolder folder;
};

// The list is made once per process, when a composition loads with editing on, so this runs in a
// fresh process whatever ran before it.
TEST_F(CompositionList, WithEditingOffNothingIsMadeOrListed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = folder.writeTwoPatches();
    EXPECT_EXIT(
        {
            editing(false);
            Ref<VXPatch> p = load(path);
            if (!p) std::exit(10);
            if (VXCompositionEditor::isSetUp()) std::exit(11);
            if (VXCompositionEditor::panel() != nullptr) std::exit(12);
            std::exit(listed(p.get()) ? 13 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CompositionList, LoadedCompositionsListInOrderColouredByRenderingState) {
    editing(true);
    // Patches that render without OpenGL, so that a plain context starts them.
    std::string firstPath = writeLFO("first.vxc"), secondPath = writeLFO("second.vxc");
    Ref<VXPatch> first = load(firstPath), second = load(secondPath);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(VXCompositionEditor::isSetUp());
    ASSERT_TRUE(VXCompositionEditor::panel());
    EXPECT_EQ(VXCompositionEditor::panel()->frameAutosaveName(), "VXCompositionList");
    std::vector<Ref<VXPatch>> rows = VXCompositionEditor::listedPatches();
    ASSERT_GE(rows.size(), 2u);
    const int64_t n = VXCompositionEditor::numberOfRows();
    EXPECT_EQ(rows[rows.size() - 2].get(), first.get());
    EXPECT_EQ(rows.back().get(), second.get());
    EXPECT_EQ(VXCompositionEditor::rowText(n - 2), firstPath);
    EXPECT_EQ(VXCompositionEditor::rowText(n - 1), secondPath);
    EXPECT_EQ(VXCompositionEditor::rowText(n), "<n/a>");
    // The table's reload reaches the main thread's run loop.
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(VXCompositionEditor::table()->numberOfRows(), n);

    EXPECT_EQ(VXCompositionEditor::rowColor(n - 1), VXCompositionEditor::kStoppedColor);
    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(second->startRendering(context.get(), nullptr));
    EXPECT_EQ(VXCompositionEditor::rowColor(n - 1), VXCompositionEditor::kRenderingColor);
    second->pauseRendering();
    EXPECT_EQ(VXCompositionEditor::rowColor(n - 1), VXCompositionEditor::kPausedColor);
    second->resumeRendering();
    EXPECT_EQ(VXCompositionEditor::rowColor(n - 1), VXCompositionEditor::kRenderingColor);
    second->stopRendering();
    EXPECT_EQ(VXCompositionEditor::rowColor(n - 1), VXCompositionEditor::kStoppedColor);
    EXPECT_EQ(VXCompositionEditor::rowColor(n - 2), VXCompositionEditor::kStoppedColor);

    // A patch that goes away leaves the list; removing one that is not listed is only logged.
    const VXPatch* gone = first.get();
    rows.clear();
    first = nullptr;
    EXPECT_EQ(VXCompositionEditor::numberOfRows(), n - 1);
    for (const Ref<VXPatch>& p : VXCompositionEditor::listedPatches()) EXPECT_NE(p.get(), gone);
    Ref<VXPatch> stranger = GFNode::make<VXPatch>();
    EXPECT_NO_THROW(VXCompositionEditor::removePatch(stranger.get()));
    EXPECT_EQ(VXCompositionEditor::numberOfRows(), n - 1);
    EXPECT_THROW(VXCompositionEditor::addPatch(nullptr), KsException);
    EXPECT_THROW(VXCompositionEditor::removePatch(nullptr), KsException);
    EXPECT_THROW(VXCompositionEditor::didUpdatePatchRendering(nullptr), KsException);
}

// Its own suite, so that the thread sanitizer's run takes it.
class CompositionListThreads : public CompositionList {};

TEST_F(CompositionListThreads, PatchesComeAndGoOnOtherThreadsWhileTheMainThreadReadsTheRows) {
    editing(true);
    Ref<VXPatch> kept = load(writeLFO("kept.vxc"));
    ASSERT_TRUE(kept);
    const int64_t before = VXCompositionEditor::numberOfRows();
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            Ref<VXPatch> p = GFNode::make<VXPatch>();
            p->userInfo().set(".editor", KsValue::null());
            VXCompositionEditor::addPatch(p.get());
        }  // each goes away at once, taking its row with it
        done = true;
    });
    while (!done) {
        const int64_t n = VXCompositionEditor::numberOfRows();
        for (int64_t row = 0; row <= n; ++row) {
            EXPECT_FALSE(VXCompositionEditor::rowText(row).empty());
            (void)VXCompositionEditor::rowColor(row);
        }
    }
    loader.join();
    EXPECT_EQ(VXCompositionEditor::numberOfRows(), before);
    EXPECT_TRUE(listed(kept.get()));
}

TEST_F(CompositionList, ADoubleClickOpensALiveEditorOrSavesWithTheOptionKey) {
    editing(true);
    std::string path = folder.writeTwoPatches("live.vxc");
    Ref<VXPatch> live = load(path);
    ASSERT_TRUE(live);
    const int64_t row = VXCompositionEditor::numberOfRows() - 1;
    KsTableView* table = VXCompositionEditor::table();
    ASSERT_TRUE(table);
    KsRunLoop::current().runUntilIdle();

    // No selection: the beep.
    table->selectRow(-1);
    const uint64_t beeps = KsApplication::shared()->beepCount();
    VXCompositionEditor::doubleClick(false);
    EXPECT_EQ(KsApplication::shared()->beepCount(), beeps + 1);

    table->selectRow(row);
    VXCompositionEditor::doubleClick(false);
    ASSERT_EQ(VXCompositionEditor::openEditors().size(), 1u);
    VXCompositionEditor* editor = VXCompositionEditor::openEditors()[0];
    EXPECT_EQ(editor->editorView()->patch(), live.get());
    EXPECT_NE(editor->window()->title().find("live.vxc"), std::string::npos);
    editor->window()->close();
    EXPECT_TRUE(VXCompositionEditor::openEditors().empty());

    // With Option: the save panel proposes the file's name without its extension.
    std::string proposed;
    KsSavePanel::setChooser([&](KsSavePanel* panel) -> std::optional<std::string> {
        proposed = panel->nameFieldStringValue();
        return folder.path() + "/saved";
    });
    VXCompositionEditor::doubleClick(true);
    EXPECT_EQ(proposed, "live");
    std::optional<KsDictionary> saved = VXCompositionFromFile(folder.path() + "/saved.vxc");
    ASSERT_TRUE(saved);
    Ref<VXPatch> reread = VXPatchFromComposition(&*saved);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->nodes().size(), 2u);
    // A file that cannot be written (no file can be made in /proc, even by root): the beep.
    KsSavePanel::setChooser([&](KsSavePanel*) -> std::optional<std::string> { return "/proc/vexilo-list.vxc"; });
    const uint64_t before = KsApplication::shared()->beepCount();
    VXCompositionEditor::doubleClick(true);
    EXPECT_EQ(KsApplication::shared()->beepCount(), before + 1);
}

}  // namespace

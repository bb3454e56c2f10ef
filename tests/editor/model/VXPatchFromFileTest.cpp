/*
 * Checks what happens when a composition file is dropped into a graph: which classes and file
 * names are accepted, how the new patch gets its name and description, and that its published
 * object inputs start empty. A helper builds a small composition, writes it to a temporary
 * directory and returns its path; the tests load it back through the drop function. The graph that
 * receives the drop decides whether the load runs in safe mode, and a composition that is only
 * partly restored sounds the alert.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "editor/model/VXAlert.h"
#include "editor/model/VXPatchFromFile.h"
#include "editor/model/VXTimeLine.h"
#include "patches/values/structures/VXStructurePatches.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

// A patch class that is not safe: safe mode refuses it.
class TDroppedUnsafe : public VXPatch {
    VX_PATCH_CLASS(TDroppedUnsafe, VXPatch)
};
VX_REGISTER_PATCH_CLASS(TDroppedUnsafe)

namespace {

// A composition whose root publishes a structure input that starts with two members, and holds an
// unsafe patch; `attributes` go to the top of the composition.
std::string writeComposition(const vxtest::TempDir& dir, const std::string& file, const KsDictionary& attributes) {
    // The patch manager is shared by the whole process and several calls come through here, so the
    // class is registered just once.
    static std::once_flag once;
    std::call_once(once, [] { VXPatchRegistry::patchManager()->registerNodeWithClass(TDroppedUnsafe::staticClass()); });
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXStructureCount> inner = GFNode::make<VXStructureCount>();
    Ref<TDroppedUnsafe> unsafe = GFNode::make<TDroppedUnsafe>();
    EXPECT_TRUE(root->addSubpatch(inner.get()) && root->addSubpatch(unsafe.get()));
    // Publishing the inner input on the root makes it one of the object inputs that a drop has to
    // empty.
    root->createProxyPortWithOriginalPort(inner->inputStructure, std::string("list"));
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    EXPECT_TRUE(composition);
    // Applied after the patch has been turned into a composition, so a key given by the caller
    // replaces one already there.
    for (const auto& [key, value] : attributes) composition->set(key, value);
    const std::string path = dir.str() + "/" + file;
    EXPECT_TRUE(VXCompositionToFile(&*composition, path));
    return path;
}

// Finds the first structure count among the direct subpatches. A null root or a root without one
// gives null, so callers assert on the result before using it.
VXStructurePort* listOf(const VXPatch* root) {
    for (VXPatch* p : root ? root->subpatches() : std::vector<VXPatch*>())
        if (auto* count = ksCast<VXStructureCount>(p)) return count->inputStructure;
    return nullptr;
}

// Counts alerts through the beep function. It keeps its value between tests, so it is reset before
// use.
int sAlerts = 0;

TEST(VXPatchFromFile, OnlyThePatchBaseTakesCompositionFiles) {
    // The answer depends on the class and the extension, and the extension is compared ignoring
    // case. A subclass such as VXTimeLine is refused even for a path that the base class takes.
    const struct {
        const KsClass* cls;
        const char* path;
        bool takes;
    } cases[] = {
        {VXPatch::staticClass(), "/x/drop.vxc", true},      {VXPatch::staticClass(), "/x/drop.XML", true},
        {VXPatch::staticClass(), "/x/drop.png", false},     {VXTimeLine::staticClass(), "/x/drop.vxc", false},
        {VXPatch::staticClass(), "/x/no-extension", false},
    };
    for (const auto& c : cases) EXPECT_EQ(VXPatchCanInstantiateWithFile(c.cls, c.path), c.takes) << c.path;
    EXPECT_EQ(VXPatchInstantiateWithFile(VXTimeLine::staticClass(), "/x/drop.vxc", nullptr), nullptr);
}

TEST(VXPatchFromFile, DroppedCompositionsAreNamedAndStartWithEmptyObjectInputs) {
    vxtest::TempDir dir;
    const std::string named = writeComposition(
        dir, "named.vxc", {{"name", KsValue("Wobble")}, {"description", KsValue("Shakes the picture.")}});
    // An empty name counts as none, so the patch is named after the file without its extension:
    // "plain file".
    const std::string unnamed = writeComposition(dir, "plain file.vxc", {{"name", KsValue("")}});

    // A loaded patch whose published object input holds members: the drop empties it.
    std::optional<KsDictionary> composition = VXCompositionFromFile(named);
    ASSERT_TRUE(composition);
    Ref<VXPatch> loaded = VXPatchFromComposition(&*composition);
    ASSERT_TRUE(listOf(loaded.get()));
    // The input is given a member first; otherwise finding it empty afterwards would prove
    // nothing.
    listOf(loaded.get())->setStructureValue(KsValue(VXStructure::makeWithArray(KsArray{KsValue(1.0)})));
    // A name already in the user info is kept over the composition's "Wobble", whereas the missing
    // description is filled in.
    loaded->userInfo().set("name", "Kept");
    VXPatchPrepareDroppedPatch(loaded.get(), *composition, named);
    EXPECT_EQ(listOf(loaded.get())->structureValue(), nullptr);
    EXPECT_EQ(*loaded->userInfo().findString("name"), "Kept");
    EXPECT_EQ(*loaded->userInfo().findString("description"), "Shakes the picture.");

    // No receiving graph is passed here.
    Ref<VXPatch> dropped = VXPatchInstantiateWithFile(VXPatch::staticClass(), named, nullptr);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(listOf(dropped.get()));
    EXPECT_EQ(listOf(dropped.get())->structureValue(), nullptr);
    EXPECT_EQ(dropped->userInfo().findString("name") ? *dropped->userInfo().findString("name") : "", "Wobble");
    EXPECT_EQ(*dropped->userInfo().findString("description"), "Shakes the picture.");

    Ref<VXPatch> plain = VXPatchInstantiateWithFile(VXPatch::staticClass(), unnamed, nullptr);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain->userInfo().findString("name"), "plain file");
    // A composition without a description leaves the key out instead of storing an empty text.
    EXPECT_FALSE(plain->userInfo().contains("description"));

    LogCapture log;
    // A file that can't be read and one that can't be parsed both give null rather than an
    // exception.
    EXPECT_EQ(VXPatchInstantiateWithFile(VXPatch::staticClass(), dir.str() + "/missing.vxc", nullptr), nullptr);
    vxtest::writeFile(dir.str() + "/broken.vxc", "not a property list");
    EXPECT_EQ(VXPatchInstantiateWithFile(VXPatch::staticClass(), dir.str() + "/broken.vxc", nullptr), nullptr);
}

TEST(VXPatchFromFile, ADropIntoASafeModeGraphLoadsInSafeMode) {
    vxtest::TempDir dir;
    const std::string path = writeComposition(dir, "unsafe.vxc", {});
    Ref<VXPatch> open = GFNode::make<VXPatch>();
    Ref<VXPatch> safe = GFNode::make<VXPatch>();
    // Safe mode is switched on by an entry in the graph's own user info; the assertion below makes
    // sure it took effect before the drop relies on it.
    safe->userInfo().set(".options", KsDictionary{{"enableSafeMode", KsValue(true)}});
    ASSERT_TRUE(safe->inSafeMode());

    VXSetBeepFunction([] { ++sAlerts; });
    sAlerts = 0;
    Ref<VXPatch> anywhere = VXPatchInstantiateWithFile(VXPatch::staticClass(), path, open.get());
    ASSERT_TRUE(anywhere);
    // Outside safe mode both subpatches arrive and no alert sounds, which is the baseline for the
    // guarded load of the same file.
    EXPECT_EQ(anywhere->subpatches().size(), 2u);
    EXPECT_EQ(sAlerts, 0);
    LogCapture log;
    Ref<VXPatch> guarded = VXPatchInstantiateWithFile(VXPatch::staticClass(), path, safe.get());
    // Put back before the assertions below, because a failing ASSERT leaves the test at once and
    // the counting function would stay installed.
    VXSetBeepFunction(nullptr);
    ASSERT_TRUE(guarded) << "the safe part of the composition is used";
    // Exactly one subpatch must be left before the first is looked at by index.
    ASSERT_EQ(guarded->subpatches().size(), 1u);
    EXPECT_TRUE(ksCast<VXStructureCount>(guarded->subpatches()[0])) << "safe mode refuses the unsafe patch";
    EXPECT_EQ(sAlerts, 1) << "an incomplete restoration sounds the alert";
}

}  // namespace

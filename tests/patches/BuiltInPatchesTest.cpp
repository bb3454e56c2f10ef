// The built-in ordering table against the patch classes the library defines: each concrete one is
// in the table or deliberately left out, the names kept for classes not built yet name no class,
// and the registry registers the table's classes in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "runtime/VXBuiltInPatchesPrivate.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"

namespace {

class TOutsidePatch : public VXPatch {
    VX_PATCH_CLASS(TOutsidePatch, VXPatch)
};

}  // namespace

VX_REGISTER_PATCH_CLASS(TOutsidePatch)

namespace {

// Patch classes of the library that the table does not list, and why.
// Classes of layers above the patch library, which the table lists by name.
const std::set<std::string> kListedByName = {"VXTimeLine"};

const std::set<std::string> kUnlisted = {
    // Abstract bases: making one by name raises.
    "VXDownloadPatch", "VXNetworkPatch", "VXOSCPatch", "VXProgrammablePatch", "VXRunLoopPatch", "VXThreadPatch",
    // The base of the patches that draw; not a patch of its own in patch lists.
    "VXRenderingPatch",
    // Made by the streams layer for its conversions only.
    "VXArrayConvertFromFloatPatch", "VXArrayConvertToFloatPatch", "VXArrayElementSizeConverterPatch",
    // Made by the mesh patches for the library's own mesh compositions only.
    "VXMeshAffineNormals", "VXMeshAffineVertices", "VXMeshColorMultiply", "VXMeshScaledVertices",
    // Registered by their own registrations: once per image filter, and once per plug-in class.
    "VXImageFilter", "VXPlugInPatch",
    // The patch editor's placeholder, in a graph only while a macro is being made.
    "VXFakePatch"};

const VXBuiltInPatchOrder& order() {
    const VXBuiltInPatchOrder* o = VXPatchRegistryBuiltInPatches();
    EXPECT_NE(o, nullptr);
    static const VXBuiltInPatchOrder none;
    return o ? *o : none;
}

std::vector<const VXBuiltInPatch*> entries() {
    std::vector<const VXBuiltInPatch*> all;
    for (std::span<const VXBuiltInPatch> block : {order().beforeFilters, order().afterFilters})
        for (const VXBuiltInPatch& e : block) all.push_back(&e);
    return all;
}

std::vector<KsClass*> builtInPatchClasses() {
    std::vector<KsClass*> classes;
    for (KsClass* cls : KsClass::allClasses())
        if (const VXPatchClassRecord* r = VXPatchClassRecord::of(cls); r && r->builtIn) classes.push_back(cls);
    return classes;
}

}  // namespace

TEST(BuiltInPatches, EveryConcretePatchClassOfTheLibraryIsListedOrLeftOutOnPurpose) {
    std::set<std::string> listed;
    for (const VXBuiltInPatch* e : entries())
        if (e->patchClass)
            listed.insert(e->patchClass()->name());
        else if (e->unbuiltClassName && kListedByName.count(e->unbuiltClassName))
            listed.insert(e->unbuiltClassName);
    std::vector<KsClass*> library = builtInPatchClasses();
    ASSERT_GT(library.size(), 100u);
    std::set<std::string> names;
    for (KsClass* cls : library) {
        names.insert(cls->name());
        EXPECT_TRUE(listed.count(cls->name()) || kUnlisted.count(cls->name()))
            << cls->name() << " is neither in the built-in table nor on the unlisted list";
        EXPECT_FALSE(listed.count(cls->name()) && kUnlisted.count(cls->name())) << cls->name();
    }
    for (const std::string& name : kUnlisted) EXPECT_TRUE(names.count(name)) << name << " is no patch class any more";
    // A patch class defined outside the library, as this test's, is not one of its own.
    EXPECT_FALSE(names.count(TOutsidePatch::staticClass()->name()));
    EXPECT_FALSE(VXPatchClassRecord::of(TOutsidePatch::staticClass())->builtIn);
}

TEST(BuiltInPatches, NamesKeptForClassesNotBuiltYetNameNoClass) {
    size_t unbuilt = 0;
    for (const VXBuiltInPatch* e : entries()) {
        if (e->patchClass) {
            EXPECT_EQ(e->unbuiltClassName, nullptr);
            continue;
        }
        ASSERT_NE(e->unbuiltClassName, nullptr);
        if (kListedByName.count(e->unbuiltClassName)) {
            EXPECT_NE(KsClass::named(e->unbuiltClassName), nullptr) << e->unbuiltClassName;
            continue;
        }
        ++unbuilt;
        // A class that is built now belongs in the table by type.
        EXPECT_EQ(KsClass::named(e->unbuiltClassName), nullptr) << e->unbuiltClassName;
    }
    // Every name of the table may be built by now.
    (void)unbuilt;
}

TEST(BuiltInPatches, TheRegistryRegistersTheTablesClassesInItsOrder) {
    std::vector<std::pair<std::string, GFIdentifier>> expected;
    for (const VXBuiltInPatch* e : entries())
        if (e->patchClass)
            expected.emplace_back(e->patchClass()->name(), e->identifier ? GFIdentifier(e->identifier) : std::nullopt);
    std::set<KsClass*> tableClasses;
    for (const VXBuiltInPatch* e : entries())
        if (e->patchClass) tableClasses.insert(e->patchClass());
    std::vector<std::pair<std::string, GFIdentifier>> registered;
    VXPatchRegistry::patchManager()->enumerateNodesUsingBlock(
        [&](const std::string&, KsClass* cls, const KsValue& info, const std::optional<KsDictionary>&) {
            if (!tableClasses.count(cls)) return;
            const std::string* identifier = info.getIfString();
            registered.emplace_back(cls->name(), identifier ? GFIdentifier(*identifier) : std::nullopt);
        });
    EXPECT_EQ(registered, expected);
}

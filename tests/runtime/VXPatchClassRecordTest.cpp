/*
 * Checks the records that describe patch classes: execution and time mode, state keys and arrays,
 * subpatch permission and safety, some of them depending on an identifier. TDescribed states
 * everything, and its subclasses state one thing, nothing, or something different, which shows
 * what passes down the hierarchy. Modes, state keys and state arrays come from the superclass when
 * a class is silent, but permission and safety have to be stated by the class itself. A last test
 * holds the library's own classes to a fixed list of those that take subpatches.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "RuntimeTestSupport.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Tests for an identifier before reading it, so a patch without one is refused.
bool onlyForMacro(const GFIdentifier& id) { return id && *id == "macro"; }

// A provider on its own timebase whose state keys and subpatch permission follow the identifier.
class TDescribed : public VXPatch {
    VX_PATCH_CLASS(TDescribed, VXPatch)
public:
    // The builder takes either a fixed value, as for the modes, or a function of the identifier,
    // as for the permission and the state keys.
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeTimebase);
        c.allowsSubpatches(&onlyForMacro);
        c.stateKeys([](const GFIdentifier& id) -> std::optional<std::vector<std::string>> {
            // No value here means that no keys are declared; asked for the serialized keys, the
            // record then answers with an empty list.
            if (!id) return std::nullopt;
            return std::vector<std::string>{*id};
        });
        c.stateArrays({"frames"});
        // Holds for this class alone: TInheriting and TSilent do not call it and are not safe.
        c.safe();
        // Ties the port key to the member that refers to the port.
        c.port("inputAmount", &TDescribed::inputAmount);
        c.port("outputTotal", &TDescribed::outputTotal);
    }
    VXNumberPort* inputAmount = nullptr;
    VXNumberPort* outputTotal = nullptr;
};

// Describes only its subpatch permission, which like safety is never inherited: every other
// answer is its superclass's.
class TInheriting : public TDescribed {
    VX_PATCH_CLASS(TInheriting, TDescribed)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(&onlyForMacro); }
};

// Describes nothing: it takes no subpatches even where its superclass does.
class TSilent : public TDescribed {
    VX_PATCH_CLASS(TSilent, TDescribed)
};

// Answers one thing differently, by identifier.
class TOverriding : public TDescribed {
    VX_PATCH_CLASS(TOverriding, TDescribed)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        // Replaces the fixed provider mode of TDescribed: consumer with an identifier, processor
        // without.
        c.executionMode([](const GFIdentifier& id) -> int32_t {
            return id ? kVXExecutionModeConsumer : kVXExecutionModeProcessor;
        });
        // This and safe() repeat what TDescribed says, because neither carries over to a subclass.
        c.allowsSubpatches(&onlyForMacro);
        c.safe();
    }
};

}  // namespace

VX_REGISTER_PATCH_CLASS(TDescribed)
VX_REGISTER_PATCH_CLASS(TInheriting)
VX_REGISTER_PATCH_CLASS(TOverriding)
VX_REGISTER_PATCH_CLASS(TSilent)

TEST(VXPatchClassRecord, SubclassesInheritWhatTheyDoNotDescribeButNotSafety) {
    struct Case {
        KsClass* cls;
        GFIdentifier identifier;
        int32_t executionMode;
        bool allowsSubpatches;
        std::vector<std::string> stateKeys;
        bool safe;
    };
    const GFIdentifier macro = std::string("macro"), none;
    // For TDescribed, no identifier gives no permission and no keys; "macro" gives permission and
    // the one key "macro". TInheriting differs only in not being safe. VXPatch allows subpatches
    // even without an identifier.
    const Case cases[] = {
        {TDescribed::staticClass(), none, kVXExecutionModeProvider, false, {}, true},
        {TDescribed::staticClass(), macro, kVXExecutionModeProvider, true, {"macro"}, true},
        {TInheriting::staticClass(), macro, kVXExecutionModeProvider, true, {"macro"}, false},
        {TOverriding::staticClass(), none, kVXExecutionModeProcessor, false, {}, true},
        {TOverriding::staticClass(), macro, kVXExecutionModeConsumer, true, {"macro"}, true},
        {VXPatch::staticClass(), none, kVXExecutionModeDerived, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls->name() + (c.identifier ? ":" + *c.identifier : ""));
        const VXPatchClassRecord* r = VXPatchClassRecord::of(c.cls);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->executionModeWithIdentifier(c.identifier), c.executionMode);
        EXPECT_EQ(r->allowsSubpatchesWithIdentifier(c.identifier), c.allowsSubpatches);
        EXPECT_EQ(*r->serializedStateKeysWithIdentifier(c.identifier), c.stateKeys);
        EXPECT_EQ(r->isSafe(), c.safe);
        // All the classes in the table except VXPatch are TDescribed or derive from it, so they
        // share its time mode and state arrays. VXPatch declares no arrays, which is no value
        // rather than an empty list.
        bool described = c.cls != VXPatch::staticClass();
        EXPECT_EQ(r->timeModeWithIdentifier(c.identifier), described ? kVXTimeModeTimebase : kVXTimeModeDerived);
        EXPECT_EQ(r->stateArrays(), described ? std::optional(std::vector<std::string>{"frames"}) : std::nullopt);
    }
    // A class that is not a patch class has no record, so callers have to check for null.
    EXPECT_EQ(VXPatchClassRecord::of(GFGraph::staticClass()), nullptr);
    // Keys that depend on the identifier stay right past the identifiers kept.
    const VXPatchClassRecord* described = VXPatchClassRecord::of(TDescribed::staticClass());
    // "macro" is asked for at 0, 50, 100 and 150, with 49 other identifiers after each. Every
    // answer is compared with the keys worked out directly, so a kept list handed out for the
    // wrong identifier would show.
    for (int i = 0; i < 200; ++i) {
        const GFIdentifier id = i % 50 == 0 ? macro : GFIdentifier("other" + std::to_string(i));
        EXPECT_EQ(*described->serializedStateKeysWithIdentifier(id),
                  described->stateKeysWithIdentifier(id).value_or(std::vector<std::string>()))
            << i;
    }
}

TEST(VXPatchClassRecord, SubpatchPermissionIsNeverInheritedLikeSafety) {
    const GFIdentifier macro = std::string("macro");
    const VXPatchClassRecord* silent = VXPatchClassRecord::of(TSilent::staticClass());
    ASSERT_NE(silent, nullptr);
    // The superclass says yes for the same identifier, so the refusal below can only come from the
    // class being silent.
    EXPECT_TRUE(VXPatchClassRecord::of(TDescribed::staticClass())->allowsSubpatchesWithIdentifier(macro));
    EXPECT_FALSE(silent->allowsSubpatchesWithIdentifier(macro));
    EXPECT_FALSE(silent->isSafe());
    // Everything else still comes from the superclass.
    EXPECT_EQ(silent->executionModeWithIdentifier(macro), kVXExecutionModeProvider);
    EXPECT_EQ(*silent->serializedStateKeysWithIdentifier(macro), std::vector<std::string>{"macro"});
    // A patch of the class refuses subpatches.
    Ref<TSilent> patch = GFNode::make<TSilent>(macro);
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch->allowsSubpatches());
    // The refusal must also hold for real patches, not just in the record: the subpatch is turned
    // down.
    EXPECT_FALSE(patch->addSubpatch(GFNode::make<VXPatch>().get()));
}

TEST(VXPatchClassRecord, TheLibrarysPatchClassesTakeSubpatchesExactlyWhereTheyAlwaysDid) {
    // The library's classes whose patches took subpatches while the permission was inherited.
    const std::set<std::string> allowing = {
        "VXPatch",         "VXRenderingPatch",    "VXRunLoopPatch", "VXDownloadPatch", "VXIterator",
        "VXThreadPatch",   "VXProgrammablePatch", "VXGLSLShader",   "VXTrackBall",     "VXTimeLoop",
        "VXCamera",        "VXColorMask",         "VXProjection",   "VXFog",           "VXLighting",
        "VXRenderInImage", "VXReplicator"};
    auto allows = [&](const KsClass* cls) { return allowing.count(cls->name()) > 0; };
    size_t library = 0;
    for (KsClass* cls : KsClass::allClasses()) {
        // Classes without a record, and patch classes that are not built in, such as the test
        // classes above, are passed over.
        const VXPatchClassRecord* r = VXPatchClassRecord::of(cls);
        if (!r || !r->builtIn) continue;
        ++library;
        EXPECT_EQ(r->allowsSubpatchesWithIdentifier(std::nullopt), allows(cls)) << cls->name();
    }
    // Guards against a loop that checked too little: the list has 17 names, so at least 18
    // built-in classes must have been seen, some of them refusing subpatches.
    EXPECT_GT(library, allowing.size());
    // Looks each name up on its own, since a listed class that no longer existed would go
    // unnoticed in the loop above.
    for (const std::string& name : allowing) {
        KsClass* cls = KsClass::named(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_TRUE(VXPatchClassRecord::of(cls)->builtIn) << name;
    }
    // The registered variants answer as their classes.
    VXPatchRegistry::patchManager()->enumerateNodesUsingBlock(
        [&](const std::string& name, KsClass* cls, const KsValue& info, const std::optional<KsDictionary>&) {
            const VXPatchClassRecord* r = VXPatchClassRecord::of(cls);
            const std::string* identifier = info.getIfString();
            // Only entries whose info is a string are variants with an identifier; the rest are
            // skipped.
            if (!r || !r->builtIn || !identifier) return;
            EXPECT_EQ(r->allowsSubpatchesWithIdentifier(*identifier), allows(cls)) << name;
        });
}

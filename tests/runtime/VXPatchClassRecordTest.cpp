#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

namespace {

// A provider on its own timebase whose state keys and subpatch permission follow the identifier.
class TDescribed : public VXPatch {
    VX_PATCH_CLASS(TDescribed, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeProvider);
        c.timeMode(kVXTimeModeTimebase);
        c.allowsSubpatches([](const GFIdentifier& id) { return id && *id == "macro"; });
        c.stateKeys([](const GFIdentifier& id) -> std::optional<std::vector<std::string>> {
            if (!id) return std::nullopt;
            return std::vector<std::string>{*id};
        });
        c.stateArrays({"frames"});
        c.safe();
        c.port("inputAmount", &TDescribed::inputAmount);
        c.port("outputTotal", &TDescribed::outputTotal);
    }
    VXNumberPort* inputAmount = nullptr;
    VXNumberPort* outputTotal = nullptr;
};

// Describes nothing: every answer but safety is its superclass's.
class TInheriting : public TDescribed {
    VX_PATCH_CLASS(TInheriting, TDescribed)
};

// Answers one thing differently, by identifier.
class TOverriding : public TDescribed {
    VX_PATCH_CLASS(TOverriding, TDescribed)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode([](const GFIdentifier& id) -> int32_t {
            return id ? kVXExecutionModeConsumer : kVXExecutionModeProcessor;
        });
        c.safe();
    }
};

}  // namespace

VX_REGISTER_PATCH_CLASS(TDescribed)
VX_REGISTER_PATCH_CLASS(TInheriting)
VX_REGISTER_PATCH_CLASS(TOverriding)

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
        EXPECT_EQ(r->serializedStateKeysWithIdentifier(c.identifier), c.stateKeys);
        EXPECT_EQ(r->isSafe(), c.safe);
        bool described = c.cls != VXPatch::staticClass();
        EXPECT_EQ(r->timeModeWithIdentifier(c.identifier), described ? kVXTimeModeTimebase : kVXTimeModeDerived);
        EXPECT_EQ(r->stateArrays(), described ? std::optional(std::vector<std::string>{"frames"}) : std::nullopt);
    }
    EXPECT_EQ(VXPatchClassRecord::of(GFGraph::staticClass()), nullptr);
}

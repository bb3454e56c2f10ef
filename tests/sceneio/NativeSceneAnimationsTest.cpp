/*
 * Checks that animations survive a scene being saved and read back, first for those a COLLADA
 * document brings and then for simple ones built in code. The first round trip compares how many
 * stacks the scene's manager holds; the second also looks up each animation on the read node and
 * checks the value it gives half way through. Both tests run the same two functions, each test in
 * a child process of its own, because the factory one of them installs stays in force for the
 * whole process.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXValue.h"
#include "engine/foundation/TVXProtocols.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/support/SysLogCapture.h"
#include "tests/support/TestSupport.h"

// An animated COLLADA document saved as a scene file and read back keeps its animations, in a host
// with the object layer (which installs a process-wide animation manager factory) and without it.
namespace {

// Gives 0 for a null scene or one without a manager, so animations lost on the way show up as an
// unequal count, not as a crash.
size_t stacksOf(TVXScene* scene) {
    auto* manager = scene ? TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene)) : nullptr;
    return manager ? TVXAnimationManagerGetStacks(manager).size() : 0;
}

Ref<TVXScene> loadScene(const std::string& path) {
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    return source ? TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr) : nullptr;
}

void roundTrip() {
    Ref<TVXScene> original = loadScene(vxtest::fixturePath("collada/animated_nodes.dae"));
    ASSERT_TRUE(original);
    const size_t stacks = stacksOf(original.get());
    // Without this a manager lost on both sides would compare 0 with 0 and pass.
    ASSERT_GT(stacks, 0u);
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/saved.tvx";
    Ref<KsError> error;
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), original.get(), nullptr, &error))
        << (error ? error->localizedDescription() : "");
    Ref<TVXScene> again = loadScene(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(stacksOf(again.get()), stacks);
    // Reads the same file again past the scene source, straight through the native reader with a
    // library of its own.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> direct =
        TVXIOCreateSceneAtURL(KsURL::fileURLWithPath(path).get(), library.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(stacksOf(direct.get()), stacks);
}

TVXAnimationManager* managerOf(TVXScene* scene) {
    return scene ? TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene)) : nullptr;
}

// A value of the type: 32-bit float (alpha) or the engine's double (transform components).
Ref<TVXValue> valueOf(TVXBaseType type, double d) {
    Ref<TVXValue> v = TVXValueCreate(type, 1);
    const float f = float(d);
    // The bytes are passed untyped, so the pointer has to lead to a variable of the right width:
    // the first four bytes of the double 1.0 on a little-endian host are zero, and alpha would
    // start at 0.
    TVXValueInitFrom(v.get(), type == kTVXBaseTypeFloat ? static_cast<const void*>(&f) : &d);
    return v;
}
double numberIn(TVXBaseType type, const void* bytes) {
    return type == kTVXBaseTypeFloat ? *static_cast<const float*>(bytes) : *static_cast<const double*>(bytes);
}

// Simple animations played on a node's values, by key path, are written with the scene and play
// the same once read: from their start to their end value, under their key, on the node read.
void simpleRoundTrip() {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate(), box = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    TVXNodeAddChildNode(root.get(), box.get());
    // The ID is what finds the node again in the scene read, where box itself no longer helps.
    TVXEntitySetID(box.get(), RfStringCreateWithText("box").get());
    // With the factory installed the scene may have a manager already; it is kept, and otherwise
    // one is added, so the same code serves both tests.
    if (!managerOf(scene.get())) TVXSceneSetAnimationManager(scene.get(), TVXAnimationManagerCreate().get());
    struct Case {
        const char* path;
        const char* key;
        TVXBaseType type;
        double start, end;
        bool hasStart;  // without a start value the animation takes the node's own value
    };
    const Case cases[] = {{"alpha", "fade", kTVXBaseTypeFloat, 1.0, 0.2, true},
                          {"transform.scale.x", "grow", kTVXBaseTypeTVXFloat, 0, 3.0, false}};
    for (const Case& c : cases) {
        Ref<TVXSimpleAnimation> a = TVXSimpleAnimationCreate();
        TVXAnimationSetDuration(a.get(), 2.0);
        TVXAnimationSetIsSceneTimeBased(a.get(), true);
        if (c.hasStart) TVXSimpleAnimationSetStartValue(a.get(), valueOf(c.type, c.start).get());
        TVXSimpleAnimationSetEndValue(a.get(), valueOf(c.type, c.end).get());
        // The path is resolved against the node itself; one that does not resolve leaves the
        // target null and stops the function with the path in the message.
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(box.get(), c.path, true);
        Ref<TVXAnimationTarget> target = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
        ASSERT_TRUE(target) << c.path;
        TVXAnimationManagerAddAnimationForKey(managerOf(scene.get()), a.get(), target.get(), box.get(), c.key);
    }
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/simple.tvx";
    Ref<KsError> error;
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), scene.get(), nullptr, &error))
        << (error ? error->localizedDescription() : "");
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> again =
        TVXIOCreateSceneAtURL(KsURL::fileURLWithPath(path).get(), library.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(again);
    TVXAnimationManager* manager = managerOf(again.get());
    ASSERT_TRUE(manager);
    auto* read =
        TVXObjectCast<TVXNode>(TVXSearchByID(VXTVX_SceneGetRootNode(again.get()), RfStringCreateWithText("box").get()));
    ASSERT_TRUE(read);
    EXPECT_EQ(stacksOf(again.get()), 2u);
    // The animations follow the scene time, so it has to be set before they are applied: 1.0 is
    // half of their 2.0 seconds.
    TVXAnimationManagerSetSceneTime(manager, 1.0);
    TVXAnimationManagerApply(manager);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RfTypeRef a = TVXAnimationManagerGetAnimationForKey(manager, read, c.key);
        ASSERT_TRUE(a);
        ASSERT_EQ(RfGetTypeID(a), TVXSimpleAnimationGetTypeID());
        EXPECT_DOUBLE_EQ(TVXAnimationGetDuration(a), 2.0);
        TVXValue* end = TVXSimpleAnimationGetEndValue(a);
        ASSERT_TRUE(end);
        EXPECT_NEAR(numberIn(c.type, TVXValueGetBytes(end)), c.end, 1e-6);
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(read, c.path, true);
        ASSERT_TRUE(d && TVXModelDescriptionGetAddress(d.get()));
        // Half way: the node's own value (1 for both) towards the end value.
        const double from = c.hasStart ? c.start : 1.0;
        // For fade that is (1.0 + 0.2) / 2 = 0.6, for grow (1 + 3.0) / 2 = 2.0.
        EXPECT_NEAR(numberIn(c.type, TVXModelDescriptionGetAddress(d.get())), (from + c.end) / 2, 1e-4);
    }
}

TEST(NativeSceneAnimations, SurviveASaveWithoutTheObjectLayer) {
    if (vxtest::rerunInChildProcess("VX_NATIVE_ANIMATIONS_PLAIN_CHILD", {}, "")) return;
    roundTrip();
    simpleRoundTrip();
}

TEST(NativeSceneAnimations, SurviveASaveWithTheObjectLayer) {
    if (vxtest::rerunInChildProcess("VX_NATIVE_ANIMATIONS_FACTORY_CHILD", {}, "")) return;
    // Has to come before the first scene is made, as a scene gets its manager from the factory.
    TVXAnimationManagerInstallSceneFactory();
    roundTrip();
    simpleRoundTrip();
}

}  // namespace

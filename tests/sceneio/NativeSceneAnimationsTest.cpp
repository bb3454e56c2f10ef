#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/support/SysLogCapture.h"
#include "tests/support/TestSupport.h"

// An animated COLLADA document saved as a scene file and read back keeps its animations, in a host
// with the object layer (which installs a process-wide animation manager factory) and without it.
namespace {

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
    ASSERT_GT(stacks, 0u);
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/saved.tvx";
    Ref<KsError> error;
    ASSERT_TRUE(TVXIOWriteSceneToURL(KsURL::fileURLWithPath(path).get(), original.get(), nullptr, &error))
        << (error ? error->localizedDescription() : "");
    Ref<TVXScene> again = loadScene(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(stacksOf(again.get()), stacks);
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> direct =
        TVXIOCreateSceneAtURL(KsURL::fileURLWithPath(path).get(), library.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(stacksOf(direct.get()), stacks);
}

TEST(NativeSceneAnimations, SurviveASaveWithoutTheObjectLayer) {
    if (vxtest::rerunInChildProcess("VX_NATIVE_ANIMATIONS_PLAIN_CHILD", {}, "")) return;
    roundTrip();
}

TEST(NativeSceneAnimations, SurviveASaveWithTheObjectLayer) {
    if (vxtest::rerunInChildProcess("VX_NATIVE_ANIMATIONS_FACTORY_CHILD", {}, "")) return;
    TVXAnimationManagerInstallSceneFactory();
    roundTrip();
}

}  // namespace

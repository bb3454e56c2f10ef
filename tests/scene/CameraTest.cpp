/*
 * Checks the camera wrapper against the engine camera behind it. Setters change the wrapper's own
 * values at once and queue numbered commands; a transaction flush applies these to the engine,
 * which is where the presentation camera and the engine getters read. Tests that look for newly
 * set values in the engine therefore flush first. The rest covers the projection matrices, refused
 * input, copying, and the lookup of key paths and scripting types.
 */
#include <gtest/gtest.h>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXValue.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;
using vxtest::queuedKeyPaths;

namespace {

class Camera : public vxtest::SceneTest {};

// Takes the entries expected to be non-zero and demands 0 of the others, so a stray term fails as
// well as a wrong one. EXPECT_DOUBLE_EQ allows a difference of 4 ULPs.
void expectOnly(const TVXMatrix4x4& m, const std::vector<std::pair<int, double>>& entries) {
    for (int i = 0; i < 16; ++i) {
        double expected = 0;
        for (const auto& e : entries)
            if (e.first == i) expected = e.second;
        EXPECT_DOUBLE_EQ(m.m[i], expected) << "entry " << i;
    }
}

}  // namespace

TEST_F(Camera, NewCamerasAnswerTheEngineDefaults) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    EXPECT_EQ(c->xFov(), 0);
    EXPECT_EQ(c->yFov(), 0);
    EXPECT_EQ(c->xMag(), 1);
    EXPECT_EQ(c->yMag(), 1);
    EXPECT_EQ(c->zNear(), 1);
    EXPECT_EQ(c->zFar(), 100);
    EXPECT_EQ(c->focalDistance(), 0);
    EXPECT_EQ(c->aperture(), 0);
    EXPECT_FALSE(c->usesOrthographicProjection());
    Ref<VXKMV_Camera> p = c->presentationCamera();
    EXPECT_EQ(p->zFar(), 100);
    EXPECT_EQ(p->xMag(), 1);
    EXPECT_EQ(c->description().rfind("<unnamed VXKMV_Camera 0x", 0), 0u) << c->description();
    c->setName(std::string("eye"));
    EXPECT_NE(c->description().find(" \"eye\">"), std::string::npos) << c->description();
}

TEST_F(Camera, ProjectionMatricesAreExact) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    // With both fields of view at 0 the scale is that of a 60 degree angle: 1 / tan(30 degrees) =
    // 1.73205. With zNear 1 and zFar 100, entry 10 is -(100 + 1) / (100 - 1) = -1.0202 and entry
    // 14 is -2 * 100 * 1 / 99 = -2.0202.
    expectOnly(c->projectionTransform(), {{0, 1.7320508075688774},
                                          {5, 1.7320508075688774},
                                          {10, -1.02020202020202},
                                          {11, -1},
                                          {14, -2.0202020202020203}});
    c->setUsesOrthographicProjection(true);
    c->setXMag(2);
    // Entry 0 is 1 / xMag = 1 / 2, entry 10 is -2 / (100 - 1) = -0.0202 and entry 14 is -(100 + 1)
    // / 99 = -1.0202.
    expectOnly(c->projectionTransform(),
               {{0, 0.5}, {5, 1}, {10, -0.020202020202020204}, {14, -1.02020202020202}, {15, 1}});
    // 1 / xMag has no value at 0, so the matrix falls back to the identity and one line is logged.
    // The setter itself takes the 0.
    c->setXMag(0);
    // A flat volume answers the identity.
    expectOnly(c->projectionTransform(), {{0, 1}, {5, 1}, {10, 1}, {15, 1}});
    EXPECT_EQ(logged("TVXMatrix4x4MakeOrtho - bad projection info"), 1u);
    // The presentation instance asks the engine, which has the values once they are applied.
    VXKMV_Transaction::flush();
    c->setXMag(2);
    VXKMV_Transaction::flush();
    TVXMatrix4x4 engine = c->presentationCamera()->projectionTransform();
    EXPECT_DOUBLE_EQ(engine.m[0], 0.5);
    EXPECT_DOUBLE_EQ(engine.m[15], 1);
}

TEST_F(Camera, SettersPostTheirCommandsWithKeyPathsOnlyForChanges) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    // 0 is already the value, so nothing is queued; the second setUsesOrthographicProjection(true)
    // is dropped likewise. Eleven calls thus leave nine commands, 0 to 8, in the order of the
    // setters.
    c->setXFov(0);
    c->setXFov(40);
    c->setYFov(30);
    c->setXMag(2);
    c->setYMag(3);
    c->setZNear(0.5);
    c->setZFar(50);
    c->setFocalDistance(7);
    c->setAperture(0.25);
    c->setUsesOrthographicProjection(true);
    c->setUsesOrthographicProjection(true);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(queuedKeyPaths(), (std::vector<std::string>{"xFov", "yFov", "xMag", "yMag", "zNear", "zFar",
                                                          "focalDistance", "aperture", ""}));
    EXPECT_EQ(c->xFov(), 40) << "the model leads the engine";
    EXPECT_EQ(c->presentationCamera()->xFov(), 0);
    VXKMV_Transaction::flush();
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(c->cameraRef());
    EXPECT_EQ(TVXProjectionInfosGetXFov(p), 40);
    EXPECT_EQ(TVXProjectionInfosGetYFov(p), 30);
    EXPECT_EQ(TVXProjectionInfosGetXMag(p), 2);
    EXPECT_EQ(TVXProjectionInfosGetYMag(p), 3);
    EXPECT_EQ(TVXProjectionInfosGetZNear(p), 0.5);
    EXPECT_EQ(TVXProjectionInfosGetZFar(p), 50);
    EXPECT_EQ(TVXCameraGetFocalDepth(c->cameraRef()), 7.0f);
    EXPECT_EQ(TVXCameraGetAperture(c->cameraRef()), 0.25f);
    EXPECT_TRUE(TVXProjectionInfosGetOrtho(p));
    // A wrapper made later reads them back.
    Ref<TVXCamera> engine(c->cameraRef());
    // The engine reference taken above keeps the engine camera alive while its wrapper goes, so
    // the next wrapper has to fetch its values from the engine.
    c = nullptr;
    Ref<VXKMV_Camera> again = VXKMV_Camera::cameraWithCameraRef(engine.get());
    EXPECT_EQ(again->zFar(), 50);
    EXPECT_EQ(again->aperture(), 0.25);
    EXPECT_TRUE(again->usesOrthographicProjection());
}

TEST_F(Camera, ZeroNearPlanesAreRefusedAndNegativeOnesTaken) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    // A zNear of 0 would turn the perspective entries 10 and 14 into -1 and 0, mapping points of
    // different depth to one value. The setter keeps the old 1 and queues nothing.
    c->setZNear(0);
    EXPECT_EQ(c->zNear(), 1);
    EXPECT_TRUE(queuedCommandIDs().empty());
    EXPECT_EQ(logged("0 is not a valid zNear value"), 1u);
    c->setZNear(-1);
    EXPECT_EQ(c->zNear(), -1);
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{4}));
}

TEST_F(Camera, TheApplyFunctionReadsOnlyValuesOfItsType) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    // Command 5 sets zFar, a double. A 4-byte float value or a null one is ignored, since neither
    // has the 8 bytes to read; zFar stays 100.
    Ref<TVXValue> small = TVXValueCreate(kTVXBaseTypeFloat, 1);
    float f = 5;
    TVXValueInitFrom(small.get(), &f);
    VXKMV_Camera::applyCommand(c.get(), 5, small.get(), 0);
    VXKMV_Camera::applyCommand(c.get(), 5, nullptr, 0);
    EXPECT_EQ(TVXProjectionInfosGetZFar(TVXCameraGetProjectionInfosPtr(c->cameraRef())), 100);
    VXKMV_Camera::applyCommand(c.get(), 9, nullptr, 0);
    EXPECT_EQ(logged("_TVXCommandApplyFunc(camera) - unkwnon command ID 9"), 1u);
}

TEST_F(Camera, PresentationSettersReportAndCarryOn) {
    Ref<VXKMV_Camera> p = VXKMV_Camera::camera()->presentationCamera();
    p->setYFov(10);
    EXPECT_EQ(logged("can't set a property on the presentation instance"), 1u);
}

TEST_F(Camera, CopiesCarryTheValuesAndNoScene) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> holder = VXKMV_Node::node();
    scene->rootNode()->addChildNode(holder.get());
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    holder->setCamera(c.get());
    c->setName(std::string("eye"));
    c->setYFov(35);
    c->setZFar(20);
    c->setFocalDistance(3);
    c->setUsesOrthographicProjection(true);
    Ref<VXKMV_Camera> copy = c->copy();
    EXPECT_NE(copy->cameraRef(), c->cameraRef());
    EXPECT_EQ(copy->sceneRef(), nullptr);
    EXPECT_EQ(*copy->name(), "eye");
    EXPECT_EQ(copy->yFov(), 35);
    EXPECT_EQ(copy->zFar(), 20);
    EXPECT_EQ(copy->focalDistance(), 3);
    EXPECT_TRUE(copy->usesOrthographicProjection());
    VXKMV_Transaction::flush();
    EXPECT_EQ(TVXProjectionInfosGetYFov(TVXCameraGetProjectionInfosPtr(copy->cameraRef())), 35);
}

TEST_F(Camera, KeyPathsResolveToTheEngineValues) {
    Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
    struct Case {
        const char* path;
        TVXBaseType type;
    };
    // The base type has to match the engine field, as a write through the target goes straight to
    // its address: the projection values are doubles, focalDistance and aperture floats.
    const Case cases[] = {{"xFov", kTVXBaseTypeDouble},
                          {"zFar", kTVXBaseTypeDouble},
                          {"focalDistance", kTVXBaseTypeFloat},
                          {"aperture", kTVXBaseTypeFloat}};
    for (const Case& k : cases) {
        Ref<TVXAnimationTarget> t = c->targetForKey(k.path);
        ASSERT_TRUE(t) << k.path;
        EXPECT_EQ(TVXAnimationTargetGetBaseType(t.get()), k.type) << k.path;
        EXPECT_EQ(TVXAnimationTargetGetTarget(t.get()), c->cameraRef()) << k.path;
    }
    EXPECT_EQ(c->targetForKey("bogus"), nullptr);
    EXPECT_EQ(logged("Camera : bogus is not an animatable path"), 1u);
    Ref<TVXAnimationTarget> self = c->targetForKey("");
    ASSERT_TRUE(self);
    EXPECT_EQ(TVXAnimationTargetGetTargetAddress(self.get()), nullptr);
    EXPECT_EQ(TVXAnimationTargetGetBaseType(self.get()), kTVXBaseTypeNone);
    EXPECT_EQ(TVXAnimationTargetGetTarget(self.get()), c.get());
}

TEST_F(Camera, ScriptingTables) {
    // A key missing from the table answers 0, as "other" does below. The key count is fixed here,
    // so adding a property means updating it.
    EXPECT_EQ(VXKMV_Camera::propertyKeys().size(), 12u);
    struct Case {
        const char* key;
        int type;
    };
    const Case cases[] = {{"name", 5},
                          {"presentationCamera", 5},
                          {"xFov", 6},
                          {"usesOrthographicProjection", 6},
                          {"projectionTransform", 11},
                          {"other", 0}};
    for (const Case& c : cases) EXPECT_EQ(VXKMV_Camera::baseTypeForProperty(c.key), c.type) << c.key;
}

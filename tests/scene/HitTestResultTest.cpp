/*
 * Drives an engine hit test from a kit scene and checks that the wrapped results agree with the
 * engine's array. The scene graph is built with kit classes and flushed, then the engine is called
 * directly on the scene's underlying object, and the returned array is turned into result objects.
 * The wrappers must keep the array's order and point at its own elements, so each check goes by
 * index.
 */
#include <gtest/gtest.h>

#include "engine/utilities/TVXHitTest.h"
#include "platform/Rf/RfArray.h"
#include "scene/VXKMV_HitTestResult.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

using HitTestResultTest = vxtest::SceneTest;

}  // namespace

// A unit box moved 5 units along x, hit by a segment down the z axis through x = 5.2.
TEST_F(HitTestResultTest, ResultsShowTheEnginesHitsInItsOrder) {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> box = vxtest::named("box");
    box->setGeometry(vxtest::boxGeometry(1, 1, 1).get());
    box->setPosition({5, 0, 0});
    scene->rootNode()->addChildNode(box.get());
    // The hit test below reads the engine's scene directly, so the pending node changes are
    // flushed before it runs.
    VXKMV_Transaction::flush();

    Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                          &kRfTypeDictionaryValueCallBacks);
    // With culling left on, the face at z = -0.5 would be dropped and the two expected results
    // would not both come back.
    options->set(RfStringCreateWithText(VXKMV_HitTestBackFaceCullingKey).get(), RfBooleanGetShared(false));
    const TVXSegment3 segment{{5.2, 0.1, 10}, {5.2, 0.1, -10}};
    Ref<RfArray> hits = TVXSceneCreateHitTestResultsWithSegment(
        static_cast<TVXScene*>(const_cast<KsObject*>(scene->RfObject())), &segment, options.get());
    ASSERT_TRUE(hits);
    std::vector<Ref<VXKMV_HitTestResult>> results = VXKMV_HitTestResult::hitTestResultsFromHitTestResultRef(hits.get());
    ASSERT_EQ(results.size(), 2u);  // the front face and the back face, nearest first
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        const VXKMV_HitTestResult& r = *results[i];
        EXPECT_EQ(r.resultRef(), RfArrayGetValueAtIndex(hits.get(), static_cast<RfIndex>(i)));
        EXPECT_EQ(r.node().get(), box.get());
        const double z = i == 0 ? 0.5 : -0.5;
        EXPECT_NEAR(r.worldCoordinates().x, 5.2, 1e-6);
        EXPECT_NEAR(r.worldCoordinates().z, z, 1e-6);
        EXPECT_NEAR(r.localCoordinates().x, 0.2, 1e-6);
        EXPECT_NEAR(r.localCoordinates().z, z, 1e-6);
        // Only the axis of the normal is checked, as its sign may differ between the two faces.
        EXPECT_NEAR(std::abs(r.worldNormal().z), 1.0, 1e-6);
        EXPECT_EQ(r.modelTransform().m41, 5);
        EXPECT_EQ(r.description(),
                  KsFormat("VXKMV_HitTestResult: node=%@ geometryIndex=%d", box.get(), int(r.geometryIndex())));
    }
    EXPECT_EQ(VXKMV_HitTestResult::hitTestResultsFromHitTestResultRef(
                  RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).get())
                  .size(),
              0u);

    // A result without an engine result answers zeros and the identity.
    VXKMV_HitTestResult empty(nullptr);
    EXPECT_FALSE(empty.node());
    EXPECT_EQ(empty.worldCoordinates().x, 0);
    EXPECT_TRUE(LyTransformIsIdentity(empty.modelTransform()));

    // The count starts at zero, which shows that none of the reads above went through the
    // deprecated accessor.
    EXPECT_EQ(logged("textureCoordinate is deprecated"), 0u);
    results[0]->textureCoordinate();
    EXPECT_EQ(logged("textureCoordinate is deprecated - use textureCoordinateWithMappingChannel instead"), 1u);
}

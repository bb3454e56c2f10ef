/*
 * Draws a small red square on blue through the fixed-function back end and checks where a morpher
 * or a skinner has moved it. Each test builds a node, hangs it under the harness's root and then
 * changes one input per frame, a weight or a joint's position. A frame is reduced to a string of
 * drawn columns along the middle row, so a wrong deformation shows as a shifted pattern. Both
 * tests return to or pass through earlier ground, which exposes deformations that pile up from
 * frame to frame.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSkin.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "engine/utilities/TVXSkinner.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/PipelineHarness.h"

namespace deformers_test {

using namespace vxtest;

const uint32_t kBlue = rgba(0, 0, 255, 255);

std::vector<float> square(float left, float right) {
    // Four corners, anticlockwise from the lower left, half a unit high around y = 0 so that the
    // middle row crosses them.
    return {left, -0.25f, 0, right, -0.25f, 0, right, 0.25f, 0, left, 0.25f, 0};
}

Ref<TVXMesh> squareMesh(float left, float right, bool mutableSource) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(),
        (mutableSource ? mutableFloatSource : floatSource)(kTVXMeshSourceSemanticVertex, 3, square(left, right)).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    return mesh;
}

Ref<TVXGeometry> redGeometry(TVXMesh* mesh) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh);
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    return g;
}

// Which of the columns 1 to 14 across the middle row are drawn, as a string of '#' and '.'.
std::string middleRow(OffscreenGL& gl) {
    std::string row;
    // Whatever is not close to the blue background counts as drawn. Eight columns make one unit
    // and x = 0 lies between columns 7 and 8, so a square from −0.25 to 0.25 fills columns 6 to 9.
    for (int x = 1; x < 15; ++x) row += pixelsNear(gl.pixel(x, 8), kBlue) ? '.' : '#';
    return row;
}

// The fixed-function back end over an off-screen drawable, every matrix the identity, a root node
// and its observing pipeline, drawn frame by frame as the node-tree entry does.
class Deformers : public ::testing::Test, protected vxtest::PipelineHarness {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
    std::string frame() {
        drawFrame();
        return middleRow(gl_);
    }
};

// The accessor and the source refer to each other: the source is created from the accessor, which
// is then pointed back at it. That link has to exist before the value pointer is asked for.
Ref<TVXGenericSource> oneWeight(float weight) {
    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 1, 1, 0, 0);
    Ref<TVXGenericSource> s = TVXGenericSourceCreateMutable(a.get(), true);
    TVXSourceAccessorSetSource(a.get(), s.get());
    std::memcpy(TVXSourceAccessorGetMutableValuePtrAtIndex(a.get(), 0), &weight, 4);
    return s;
}

}  // namespace deformers_test
using namespace deformers_test;

// A square on the left morphs into one on the right: each frame draws the blend of its weight.
TEST_F(Deformers, AMorphedNodeIsDrawnAtTheBlendOfTheFramesWeights) {
    Ref<TVXMesh> base = squareMesh(-1, -0.5f, false);
    Ref<RfArray> locators = RfArrayCreateMutable(nullptr, 0, nullptr);
    // The entry is an integer stored in a pointer slot, not an object. The array is therefore
    // created without callbacks, unlike the target list below, which holds real objects.
    RfArrayAppendValue(locators.get(), reinterpret_cast<const void*>(intptr_t(0)));  // the positions
    TVXMeshSetBaseSourceLocators(base.get(), locators.get());
    Ref<TVXGeometry> baseGeometry = redGeometry(base.get());
    Ref<TVXMorph> morph = TVXMorphCreate();
    // Normalized blending gives the base whatever weight the targets leave. At 0.5 the left edge
    // is −1 × 0.5 + 0.5 × 0.5 = −0.25 and the right one −0.5 × 0.5 + 1 × 0.5 = 0.25, which is the
    // centred pattern below.
    TVXMorphSetMorphingType(morph.get(), kTVXMorphingTypeNormalized);
    TVXMorphSetBaseGeometry(morph.get(), baseGeometry.get());
    Ref<RfArray> targets = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(targets.get(), squareMesh(0.5f, 1, false).get());
    TVXMorphSetTargets(morph.get(), targets.get());
    TVXMorphSetWeightsSource(morph.get(), oneWeight(0).get());

    Ref<TVXNode> node = TVXNodeCreate();
    // The node gets a mesh of its own with the same shape as the morph's base, so the two can be
    // told apart afterwards.
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, redGeometry(squareMesh(-1, -0.5f, false).get()).get());
    TVXNodeSetAttribute(node.get(), kTVXMorpherKey, TVXMorpherCreateWith(morph.get()).get());
    TVXNodeAddChildNode(root_.get(), node.get());

    const struct {
        float weight;
        const char* row;
    } frames[] = {
        {0, "###..........."},
        {1, "...........###"},
        {0.5f, ".....####....."},
        {0, "###..........."},
    };
    for (const auto& k : frames) {
        SCOPED_TRACE("weight " + std::to_string(k.weight));
        // The last frame goes back to weight 0 and must match the first, so a blend may not start
        // from the previous frame's result.
        TVXMorphSetWeightAtIndex(morph.get(), 0, k.weight);
        EXPECT_EQ(frame(), k.row);
    }
    // The base mesh itself never moves.
    EXPECT_EQ(valuesOf(TVXMeshGetVertexes(base.get()))[0], -1);
}

// A square bound wholly to one joint follows the joint node, skinned on the CPU because the
// fixed-function back end has no program to skin with.
TEST_F(Deformers, ASkinnedNodeFollowsItsJointFromFrameToFrame) {
    // The skeleton is not added under the root that is drawn. The joint reaches the square only
    // through the skinner.
    Ref<TVXNode> node = TVXNodeCreate(), skeleton = TVXNodeCreate(), joint = TVXNodeCreate();
    TVXNodeAddChildNode(skeleton.get(), joint.get());
    Ref<TVXGeometry> geometry = redGeometry(squareMesh(-0.25f, 0.25f, true).get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    Ref<TVXSkin> skin = TVXSkinCreateWith(geometry.get(), 1, 4);
    int64_t* ranges = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin.get(), &ranges, &joints, &weights);
    for (int i = 0; i < 4; ++i) {
        // Vertex i owns the weights from ranges[i] up to, but not including, ranges[i + 1]: one
        // each here, fully on joint 0.
        ranges[i] = i;
        joints[i] = 0;
        weights[i] = 1;
    }
    // Four vertices need five entries; this one closes the last vertex's range.
    ranges[4] = 4;
    // With an identity bind matrix the joint's translation moves the square unchanged.
    TVXMatrix4x4MakeIdentity(&TVXSkinGetInverseBindMatricesPtr(skin.get())[0]);
    Ref<TVXSkinner> skinner = TVXSkinnerCreateWith(skin.get());
    TVXSkinnerSetSkeleton(skinner.get(), skeleton.get());
    Ref<RfArray> list = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(list.get(), joint.get());
    TVXSkinnerSetJoints(skinner.get(), list.get());
    TVXNodeSetAttribute(node.get(), kTVXSkinnerKey, skinner.get());
    TVXNodeAddChildNode(root_.get(), node.get());

    const struct {
        float x;
        const char* row;
    } frames[] = {
        {0, ".....####....."},
        {0.5f, ".........####."},
        {-0.5f, ".####........."},
    };
    for (const auto& k : frames) {
        SCOPED_TRACE("joint at " + std::to_string(k.x));
        TVXMatrix4x4 m;
        const TVXVector3 t{k.x, 0, 0};
        TVXMatrix4x4MakeTranslation(&m, &t);
        // The matrix is replaced, not added to. At 0.5 the square spans 0.25 to 0.75, columns 10
        // to 13; at −0.5 it spans columns 2 to 5. If movements added up, the last frame would be
        // centred again.
        TVXTransformsSetMatrix(TVXNodeGetTransform(joint.get()), &m);
        EXPECT_EQ(frame(), k.row);
    }
    EXPECT_TRUE(TVXSkinnerForcesSoftwareRendering(skinner.get()));
}

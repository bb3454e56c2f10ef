/*
 * Builds one small skinned mesh and prepares it under two joint limits, checking how the limit
 * changes the number of elements and whether the skin can be hardware rendered. Each outcome is
 * checked on the skin itself and again through the program hash of a node that carries it. The
 * joint limit is global state, so it has to be set before the prepare call it is meant to affect.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSkin.h"
#include "engine/renderer/TVXRendererElementProgramHashCode.h"
#include "engine/utilities/TVXSkinner.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace skinning_limit_test {

// Two triangles of six vertices, each vertex weighted by four joints of its own: 12 joints per
// triangle, 24 in all.
Ref<TVXSkin> twentyFourJointSkin() {
    std::vector<float> positions;
    for (int v = 0; v < 6; ++v) positions.insert(positions.end(), {float(v), float(v % 2), 0});
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), vxtest::mutableFloatSource(kTVXMeshSourceSemanticVertex, 3, positions).get());
    TVXMeshInsertElementAtIndex(mesh.get(),
                                vxtest::makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 3, 4, 5}, 2).get(), 0);
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    Ref<TVXSkin> skin = TVXSkinCreateWith(geometry.get(), 24, 24);
    int64_t* indices = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin.get(), &indices, &joints, &weights);
    for (int v = 0; v < 6; ++v) {
        // Entry v is where the vertex's weights start and entry v + 1 is where they end: vertex 2
        // owns slots 8 to 11.
        indices[v] = 4 * v;
        for (int k = 0; k < 4; ++k) {
            // No joint number repeats, so a triangle's joint count is simply 3 * 4 = 12.
            joints[4 * v + k] = int16_t(4 * v + k);
            weights[4 * v + k] = 0.25f;
        }
    }
    // The extra seventh entry closes the last vertex's range, 20 to 24.
    indices[6] = 24;
    TVXSkinSetMaxInfluencesPerVertex(skin.get(), 4);
    return skin;
}

// Attaches the skin to a fresh node through a skinner, updates a hash record from that node, and
// keeps the low four bits of the node hash, which the test reads as influences per vertex.
uint32_t influencesInNodeHash(TVXSkin* skin) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXSkinner> skinner = TVXSkinnerCreateWith(skin);
    TVXNodeSetAttribute(node.get(), kTVXSkinnerKey, skinner.get());
    Ref<TVXRendererElementProgramHashCode> record = TVXRendererElementProgramHashCodeCreate();
    Ref<TVXEffectCommonProfile> profile = TVXEffectCommonProfileCreate();
    TVXRendererElementProgramHashCodeUpdateHashCode(record.get(), nullptr, node.get(), nullptr, profile.get(), nullptr,
                                                    nullptr, nullptr, 1);
    return TVXRendererElementProgramHashCodeGetNodeHashCode(record.get()) & 0xF;
}

TEST(SkinningLimit, ElementsOfMoreJointsThanTheProgramHoldsStayOnTheCPU) {
    // A joint limit of 30 keeps both triangles in one draw of 24 joints, which the generated
    // program's 20 joint slots cannot hold.
    TVXSkinSetMaxJointsInShader(30);
    Ref<TVXSkin> wide = twentyFourJointSkin();
    TVXSkinPrepareMeshForGPUIfNeeded(wide.get());
    // Lowered after preparation, so the element keeps its 24 joints while the checks below run
    // against 20. Doing it before the first ASSERT also means an early exit cannot leave 30 set
    // for later tests.
    TVXSkinSetMaxJointsInShader(20);
    TVXMesh* prepared = VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(wide.get()));
    ASSERT_EQ(TVXMeshGetElementsCount(prepared), 1);
    int64_t tableCount = 0;
    TVXSkinJointsForElement(wide.get(), VXTVX_MeshGetElementAtIndex(prepared, 0), &tableCount);
    ASSERT_EQ(tableCount, 24);
    EXPECT_FALSE(TVXSkinCanBeHardwareRendered(wide.get()));
    EXPECT_EQ(influencesInNodeHash(wide.get()), 0u) << "software skinning: the program has no joints";

    // At the default limit the same skin is split into two draws of 12 joints each, on the GPU.
    Ref<TVXSkin> split = twentyFourJointSkin();
    TVXSkinPrepareMeshForGPUIfNeeded(split.get());
    ASSERT_EQ(TVXMeshGetElementsCount(VXTVX_GeometryGetMesh(TVXSkinGetBaseGeometry(split.get()))), 2);
    EXPECT_TRUE(TVXSkinCanBeHardwareRendered(split.get()));
    // Four matches the weights given to each vertex.
    EXPECT_EQ(influencesInNodeHash(split.get()), 4u);
}

}  // namespace skinning_limit_test

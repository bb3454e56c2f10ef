#pragma once
// Skins: the shared data of a skinned mesh — the base geometry, the joints' inverse bind matrices,
// the bind-shape matrix and each vertex's influences (joint number and weight) — with the CPU
// deformation of the base mesh by joint matrices and the preparation of the mesh for GPU skinning
// (elements split so that each draw uses at most J joints, per-vertex joint and weight sources,
// joint bytes holding the first row of their joint's matrix in the packed rows: 3 × position).
//
// Influence tables come from documents: they are used only when the weight ranges start at 0,
// never decrease and end within the weights, and every joint number is below the joint count.
// The GPU preparation works on a copy of the mesh and of the influences, and replaces the base
// geometry's mesh only when it succeeds; a joint limit whose rows do not fit a joint byte
// (3 × (J − 1) > 255) keeps the skin on the CPU.

#include <cstdint>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMorph.h"
#include "engine/math/TVXMatrix4x4.h"

struct TVXSkinTables;  // the owned arrays and element tables

struct TVXSkinBody {
    TVXEntityPart entity;
    TVXGeometry* baseGeometry;  // retained
    int16_t jointsCount;
    int64_t weightsCount;
    TVXMatrix4x4 defaultShapeMatrix;
    TVXSkinTables* tables;  // owned
    uint8_t forcesSoftwareRendering;
    uint8_t meshIsGPUReady;
    int16_t maxInfluencesPerVertex;
    TVXMorph* influencingMorph;  // retained
};
using TVXSkin = RfInstanceOf<TVXSkinBody>;

int32_t TVXSkinMaxJointsInShader();
// The joints a generated common-profile program holds (three rows of four floats each); an element
// of more is deformed on the CPU, whatever the limit above.
inline constexpr int32_t kTVXSkinJointsInGeneratedPrograms = 20;
// Clamped to 12..127 with the warnings of each side.
void TVXSkinSetMaxJointsInShader(int32_t count);

RfTypeID TVXSkinGetTypeID();
Ref<TVXSkin> TVXSkinCreate();
// The arrays sized for the counts and the base mesh's vertex count, zero-filled; the inverse bind
// and bind-shape matrices start as identities.
Ref<TVXSkin> TVXSkinCreateWith(TVXGeometry* baseGeometry, int16_t jointsCount, int64_t weightsCount);
Ref<TVXSkin> TVXSkinCreateCopy(TVXSkin* skin);

TVXGeometry* TVXSkinGetBaseGeometry(TVXSkin* skin);
void TVXSkinSetBaseGeometry(TVXSkin* skin, TVXGeometry* geometry);
int16_t TVXSkinGetJointsCount(TVXSkin* skin);
int64_t TVXSkinGetWeightsCount(TVXSkin* skin);
void TVXSkinSetWeightsCount(TVXSkin* skin, int64_t count);
TVXMatrix4x4* TVXSkinGetInverseBindMatricesPtr(TVXSkin* skin);
TVXMatrix4x4* TVXSkinGetDefaultShapeMatrix(TVXSkin* skin);
void TVXSkinSetDefaultShapeMatrix(TVXSkin* skin, const TVXMatrix4x4* matrix);
// The weight ranges (vertex count + 1 entries), the joint of each influence and its weight.
void TVXSkinGetVertexWeightsPointers(TVXSkin* skin, int64_t** weightIndices, int16_t** joints, float** weights);
int64_t TVXSkinGetVertexCount(TVXSkin* skin);
int16_t TVXSkinGetMaxInfluencesPerVertex(TVXSkin* skin);
void TVXSkinSetMaxInfluencesPerVertex(TVXSkin* skin, int16_t count);
TVXMorph* TVXSkinGetInfluencingMorph(TVXSkin* skin);
void TVXSkinSetInfluencingMorph(TVXSkin* skin, TVXMorph* morph);
bool TVXSkinIsGPUReady(TVXSkin* skin);

void TVXSkinSetJointsForElement(TVXSkin* skin, TVXMeshElement* element, const uint32_t* joints, int64_t count);
// The element's joint table and its length, or null.
const uint32_t* TVXSkinJointsForElement(TVXSkin* skin, TVXMeshElement* element, int64_t* count);
// Per element of the mesh before the split, the number of pieces it became (null before a
// successful preparation).
const int64_t* TVXSkinGetMaterialsMapping(TVXSkin* skin, int64_t* count);
// False too when an element uses more joints than a generated program holds.
bool TVXSkinCanBeHardwareRendered(TVXSkin* skin);
// Whether the influence tables may be walked (see above).
bool TVXSkinInfluencesAreConsistent(TVXSkin* skin);

void TVXSkinPrepareMeshForGPUIfNeeded(TVXSkin* skin);
// The instance's materials and bind infos become those of `geometry`: after a preparation that
// split elements, material i and a copy of bind info i once for each piece element i became, so
// that every piece is drawn as its element was; before one, the geometry's as they are.
void TVXSkinInitializeInstanceGeometry(TVXSkin* skin, TVXGeometry* instance, TVXGeometry* geometry);
// The new vertex at the end of the base mesh takes a copy of vertex v's influences.
void TVXSkinAppendCopyOfVertex(TVXSkin* skin, int64_t vertex);

// Joint matrix i = bind shape · inverse bind i · joint world i · node world⁻¹, for every joint;
// false when the node's world matrix cannot be inverted.
bool TVXSkinComputeJointMatrices(TVXSkin* skin, const TVXMatrix4x4* jointWorldMatrices,
                                 const TVXMatrix4x4* nodeWorldMatrix, TVXMatrix4x4* jointMatrices);
// Writes the deformed positions (and normals, when both meshes have them) of the base mesh into
// the output mesh's own mutable sources: p' = p × Σ weight · joint matrix. False, writing nothing,
// for inconsistent influences, a joint count other than the skin's or an output of another size.
bool TVXSkinDeformMesh(TVXSkin* skin, const TVXMatrix4x4* jointMatrices, int64_t jointCount, TVXMesh* output);

#pragma once
// Skinners bind a skin to one node: the joint nodes in the skin's joint order, each joint's
// skinning matrix from the joints' current world matrices, and the node's geometry showing the
// skinned mesh — the prepared base mesh with packed joint rows per element on the GPU path, or
// its own deformed copy of the positions and normals on the CPU path. A debug mode shows every
// joint as a small box; turning it off removes only the boxes it added.

#include <cstdint>
#include <set>

#include "engine/core/TVXNode.h"
#include "engine/core/TVXSkin.h"

struct TVXSkinnerState;

struct TVXSkinnerBody {
    TVXEntityPart entity;
    TVXSkin* skin;                 // retained, observed
    TVXNode* skeleton;             // retained
    RfArray* joints;               // of TVXNode, retained
    TVXMatrix4x4* jointMatrices;   // owned, one per joint
    TVXMatrix4x4* normalMatrices;  // owned, one per joint
    int64_t matrixCount;
    uint8_t meshCreated;
    uint8_t meshReady;
    uint8_t meshDirty;
    TVXFloat* packedRows;  // owned: 3 × J + 1 rows of four scalars, or null
    uint8_t debugMode;
    uint8_t forceSoftwareRendering;
    TVXSkinnerState* state;  // owned: the geometry made current and the boxes debug mode added
};
using TVXSkinner = RfInstanceOf<TVXSkinnerBody>;

RfTypeID TVXSkinnerGetTypeID();
Ref<TVXSkinner> TVXSkinnerCreate();
Ref<TVXSkinner> TVXSkinnerCreateWith(TVXSkin* skin);
Ref<TVXSkinner> TVXSkinnerCreateCopy(TVXSkinner* skinner);
void TVXSkinnerSetSkin(TVXSkinner* skinner, TVXSkin* skin);
TVXSkin* TVXSkinnerGetSkin(TVXSkinner* skinner);
void TVXSkinnerSetSkeleton(TVXSkinner* skinner, TVXNode* skeleton);
TVXNode* TVXSkinnerGetSkeleton(TVXSkinner* skinner);
// The old joints lose their joint flag, the new ones get it.
void TVXSkinnerSetJoints(TVXSkinner* skinner, RfArrayRef joints);
RfArrayRef TVXSkinnerGetJoints(TVXSkinner* skinner);
// The joints found in a clone of the skeleton, walked in parallel with it: false, changing nothing,
// when the two trees differ in shape ("Cannot update the joints, the two skeletons are not
// symmetrical").
bool TVXSkinnerTransposeSkeleton(TVXSkinner* skinner, TVXNode* cloneRoot);
// The joints found by name under the new root: false, changing nothing, for a joint without a
// name or a name not found.
bool TVXSkinnerTransposeSkeletonUsingNodeNames(TVXSkinner* skinner, TVXNode* root);
bool TVXSkinnerForcesSoftwareRendering(TVXSkinner* skinner);
void TVXSkinnerSetForcesSoftwareRendering(TVXSkinner* skinner, bool flag);
bool TVXSkinnerUsesSoftwareRendering(TVXSkinner* skinner);
void TVXSkinnerSkinGeometryDidChange(TVXSkinner* skinner);
void TVXSkinnerMakeCurrentMesh(TVXSkinner* skinner, TVXNode* node);
// Once per frame: true when the current mesh was made anew.
bool TVXSkinnerUpdateCurrentMesh(TVXSkinner* skinner, TVXNode* node);
const TVXMatrix4x4* TVXSkinnerGetJointMatrices(TVXSkinner* skinner, int64_t* count);
// The packed rows of the element's joints (3 per joint), valid until the next call; null with a
// row count of 0 for an element without a joint table.
const TVXFloat* TVXSkinnerGetJointMatricesForElement(TVXSkinner* skinner, TVXMeshElement* element, int64_t* rows);
void TVXSkinnerSetDebugMode(TVXSkinner* skinner, TVXNode* node, bool flag);
bool TVXSkinnerGetDebugMode(TVXSkinner* skinner);

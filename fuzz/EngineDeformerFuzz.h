#pragma once
// Shared use of the morphs, skins and animation groups a document's library holds: every morph read
// is updated with weights for its first targets, every skin read deforms a copy of its mesh and is
// prepared for the GPU, and every group read plays its keyframes on a node. Whatever was read, none
// of it reads or writes outside the data it holds.
#include <vector>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXSkin.h"

inline void useLibraryMorphsAndSkins(TVXLibrary* library) {
    RfIndex count = 0;
    RfTypeRef* morphs = TVXLibraryCopyEntriesWithKind(library, TVXMorphGetTypeID(), &count);
    for (RfIndex i = 0; i < count; ++i) {
        auto* morph = TVXObjectCast<TVXMorph>(morphs[i]);
        for (int64_t w = 0; w < 4; ++w) TVXMorphSetWeightAtIndex(morph, w, 0.5f);
        TVXMorphUpdate(morph);
    }
    TVXFree(morphs);
    RfTypeRef* skins = TVXLibraryCopyEntriesWithKind(library, TVXSkinGetTypeID(), &count);
    for (RfIndex i = 0; i < count; ++i) {
        auto* skin = TVXObjectCast<TVXSkin>(skins[i]);
        TVXGeometry* base = TVXSkinGetBaseGeometry(skin);
        TVXMesh* mesh = base ? VXTVX_GeometryGetMesh(base) : nullptr;
        if (mesh && TVXSkinGetJointsCount(skin) <= 256) {
            Ref<TVXMesh> output = VXTVX_MeshCreateDeepCopy(mesh);
            TVXMeshMakeSourcesMutable(output.get());
            std::vector<TVXMatrix4x4> joints(size_t(TVXSkinGetJointsCount(skin)) + 1);
            for (TVXMatrix4x4& m : joints) TVXMatrix4x4MakeIdentity(&m);
            TVXSkinDeformMesh(skin, joints.data(), TVXSkinGetJointsCount(skin), output.get());
        }
        TVXSkinPrepareMeshForGPUIfNeeded(skin);
    }
    TVXFree(skins);
}

// The first groups of the library, each added on a node of its own: the channels resolve their
// paths there, and the keyframes are applied before, across and after the group's play.
inline void useLibraryAnimationGroups(TVXLibrary* library) {
    RfIndex count = 0;
    RfTypeRef* groups = TVXLibraryCopyEntriesWithKind(library, TVXAnimationGroupGetTypeID(), &count);
    for (RfIndex i = 0; i < count && i < 8; ++i) {
        auto* group = TVXObjectCast<TVXAnimationGroup>(groups[i]);
        if (!group) continue;
        Ref<TVXNode> node = TVXNodeCreate();
        Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
        TVXAnimationSetIsSceneTimeBased(group, true);
        TVXAnimationManagerAddAnimationGroupForKey(manager.get(), group, node.get(), "played");
        for (TVXFloat t : {-1.0, 0.0, 0.3, 1.0, 7.5}) {
            TVXAnimationManagerSetSceneTime(manager.get(), t);
            TVXAnimationManagerApply(manager.get());
        }
        TVXAnimationManagerRemoveAnimationsForObject(manager.get(), node.get());
    }
    TVXFree(groups);
}
